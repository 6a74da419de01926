// ArvencoSentravaHtmlEngine: the HTML overlay engine that the server starts.
#include "htmlengine/EngineStart.h"

int main(int argc, char** argv) { return htmlengine::runEngine(argc, argv); }
