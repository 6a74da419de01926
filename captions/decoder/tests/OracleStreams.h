// The CEA-608 caption streams checked against ffmpeg's decoder: pop-on, roll-up with two,
// three and four rows, paint-on, mid-row codes, and the standard, special and extended
// characters, each as SCC lines of CC1 pairs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "CaptionTestSupport.h"

namespace captiontest {

struct OracleStream {
  std::string name;
  std::vector<Pairs> lines;
  // The screen changes with every character (paint-on): ffmpeg reports some of the states.
  bool eventsOnChange = false;
};

std::vector<OracleStream> oracleStreams();
// GoogleTest prints a stream by its name.
void PrintTo(const OracleStream& stream, std::ostream* out);

}  // namespace captiontest
