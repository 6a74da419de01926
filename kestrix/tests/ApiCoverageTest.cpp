// Which API methods still answer the generic failure: those whose member no layer above the
// base layer overrides. The README lists them between two markers; this test keeps the list
// true in both directions.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "kestrix/QuorvinAPIImplementation.h"

namespace {



// The class that declares the member a pointer names: for `&QuorvinAPIImplementation::member`
// it is the base layer exactly when no layer above it declares the member again. Deduction
// picks the overload with the method's own signature.
template <class Signature, class Class>
constexpr bool declaredByTheBaseLayer(Signature Class::*) {
  return std::is_same_v<Class, quorvinapi::ApiMethodDefaults>;
}

std::set<std::string> methodsOnTheGenericAnswer() {
  using namespace quorvinapi;
  std::set<std::string> names;
#define PAGE_METHOD(name, member, Params, Result, how)                 \
  if (declaredByTheBaseLayer<Result(SV_API_PARAMETERS_##how(Params))>( \
          &QuorvinAPIImplementation::member))                          \
    names.insert(name);
#define OVERLAY_METHOD PAGE_METHOD
#include "api/ApiMethods.def"
#undef PAGE_METHOD
#undef OVERLAY_METHOD
  return names;
}

// The names listed between the README's markers, each in backquotes.
std::set<std::string> methodsListedInTheReadme(bool* markersFound) {
  std::ifstream readme(SENTRAVA_SOURCE_DIR "/README.md");
  std::set<std::string> names;
  std::string line;
  bool inside = false;
  int markers = 0;
  while (std::getline(readme, line)) {
    if (line == "<!-- generic-failure-methods:begin -->") {
      inside = true;
      ++markers;
    } else if (line == "<!-- generic-failure-methods:end -->") {
      inside = false;
      ++markers;
    } else if (inside) {
      for (std::size_t open = line.find('`'); open != std::string::npos;) {
        const std::size_t close = line.find('`', open + 1);
        if (close == std::string::npos) break;
        names.insert(line.substr(open + 1, close - open - 1));
        open = line.find('`', close + 1);
      }
    }
  }
  *markersFound = markers == 2;
  return names;
}

std::string join(const std::set<std::string>& names) {
  std::ostringstream out;
  const char* separator = "\n";
  for (const std::string& name : names) {
    out << separator << '`' << name << '`';
    separator = ", ";
  }
  return out.str();
}

TEST(ApiCoverage, TheReadmeListsExactlyTheMethodsOnTheGenericAnswer) {
  bool markersFound = false;
  const std::set<std::string> listed = methodsListedInTheReadme(&markersFound);
  ASSERT_TRUE(markersFound) << "README.md lacks the generic-failure-methods markers";
  const std::set<std::string> actual = methodsOnTheGenericAnswer();
  EXPECT_EQ(actual, listed) << "the README's list should read:" << join(actual);
}

TEST(ApiCoverage, InitAndThePlayerRequestsHaveTheirOwnAnswers) {
  const std::set<std::string> generic = methodsOnTheGenericAnswer();
  for (const char* name : {"Init", "Shutdown", "CreatePlayer", "DestroyPlayer", "Seek"})
    EXPECT_EQ(0u, generic.count(name)) << name;
}

}  // namespace
