#pragma once
// Points up a layer: the ground must not include the parsers.
#include "parsers/Clock.h"
