#include "common/PropertiesFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::string freshFile(const std::string& content) {
  std::string path = testsupport::freshFolder("props") + "/test.props";
  writeFile(path, content);
  return path;
}

// Every (key, values) entry of the store, in its order.
PropertiesFile::Map entriesOf(PropertiesFile& store) {
  return PropertiesFile::Map(store.getBeginIterator(), store.getEndIterator());
}

template <class E, class F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.message();
  }
  ADD_FAILURE() << "no exception";
  return {};
}

}  // namespace

TEST(PropertiesFile, AcceptsLinesUpTo255Characters) {
  std::string longest = "k=" + std::string(253, 'v');
  std::string path = freshFile("a=1\n" + longest + "\n");
  PropertiesFile ok(path, false, false);
  EXPECT_EQ(std::string(253, 'v'), entriesOf(ok)["k"].back());

  std::string tooLong = freshFile("a=1\n" + longest + "v\nb=2\n");
  EXPECT_EQ(tooLong + "(2): ", messageOf<PropertiesFileParseException>(
                                   [&] { PropertiesFile(tooLong, false, false); }));
  std::string noEquals = freshFile("a=1\n\nnot an entry\n");
  EXPECT_EQ(noEquals + "(3): ", messageOf<PropertiesFileParseException>(
                                    [&] { PropertiesFile(noEquals, false, false); }));
}

TEST(PropertiesFile, PaddedFileReadsBackAndSavesByteIdentical) {
  std::string path = testsupport::freshFolder("padded") + "/sub/dir/main.props";
  {
    PropertiesFile store(path, true, true);
    EXPECT_EQ(8192, testsupport::fileSize(path));
    EXPECT_EQ(std::string(8192, '\n'), readFile(path));
    store.set("name", std::string("value with = and spaces"));
    store.set("count", 42);
    store.set("flag", true);
    store.add("list", "one");
    store.add("list", "two");
  }
  std::string saved = readFile(path);
  ASSERT_EQ(8192u, saved.size());
  std::string entries = "count=42\nflag=true\nlist=one\nlist=two\nname=value with = and spaces\n";
  EXPECT_EQ(entries + std::string(8192 - entries.size(), '\n'), saved);

  PropertiesFile again(path, true, true);
  EXPECT_EQ(42, again.mandatoryInt("count", 0, 100));
  EXPECT_TRUE(again.mandatoryBool("flag"));
  EXPECT_EQ((PropertiesFile::Values{"one", "two"}), entriesOf(again)["list"]);
  again.save();
  EXPECT_EQ(saved, readFile(path));
  std::ostringstream unpadded;
  again.save(unpadded, false);
  EXPECT_EQ(entries, unpadded.str());
}

TEST(PropertiesFile, ShortPaddedFileIsFilledUpAndLongOneKept) {
  std::string path = freshFile("a=1\n");
  PropertiesFile store(path, false, true);
  EXPECT_EQ(8192, testsupport::fileSize(path));
  std::string lines;
  for (int i = 0; i < 50; ++i)
    lines += "k" + std::to_string(i) + "=" + std::string(200, 'y') + "\n";
  std::string big = freshFile(lines);
  long before = testsupport::fileSize(big);
  ASSERT_GT(before, 8192);
  PropertiesFile large(big, false, true);
  EXPECT_EQ(before, testsupport::fileSize(big));
}

TEST(PropertiesFile, MultiValueKeysKeepFileOrderAndSaveInKeyOrder) {
  std::string path = freshFile("b=x\na=1\nB=upper\n# a comment\n\na=2\n");
  PropertiesFile store(path, false, false);
  EXPECT_EQ(2, store.mandatoryInt("a", 0, 10));
  EXPECT_EQ((PropertiesFile::Values{"1", "2"}), entriesOf(store)["a"]);
  EXPECT_EQ(3u, store.getNameCount());
  store.save();
  EXPECT_EQ("B=upper\na=1\na=2\nb=x\n", readFile(path));  // byte order: upper case first
  auto ints = store.allInts("a", 0, 10);
  EXPECT_EQ((std::vector<int>{1, 2}), *ints);
  EXPECT_TRUE(store.allInts("missing", 0, 1)->empty());
}

TEST(PropertiesFile, IntsMustBeCanonicalAndInRange) {
  std::istringstream none("");
  PropertiesFile store(none);
  store.set("n", 5);
  EXPECT_EQ(5, store.mandatoryInt("n", 0, 10));
  for (const char* bad : {"05", "+5", " 5", "5 ", "2147483648", "-0", "", "5x", "0x5", "--5"}) {
    store.set("n", std::string(bad));
    EXPECT_THROW(store.mandatoryInt("n", INT_MIN, INT_MAX), IntFormatException) << bad;
  }
  store.set("n", std::string("-2147483648"));
  EXPECT_EQ(INT_MIN, store.mandatoryInt("n", INT_MIN, INT_MAX));
  store.set("n", 11);
  EXPECT_EQ("n: [0,10]", messageOf<OutOfRangeException>([&] { store.mandatoryInt("n", 0, 10); }));
  int out = 99;
  EXPECT_FALSE(store.optionalInt("absent", out, 0, 10));
  EXPECT_EQ(99, out);
}

TEST(PropertiesFile, BoolsAcceptTheWordsInAnyCase) {
  std::istringstream none("");
  PropertiesFile store(none);
  for (const char* yes : {"1", "true", "TRUE", "Yes", "on"}) {
    store.set("b", std::string(yes));
    EXPECT_TRUE(store.mandatoryBool("b")) << yes;
  }
  for (const char* no : {"0", "false", "No", "OFF"}) {
    store.set("b", std::string(no));
    EXPECT_FALSE(store.mandatoryBool("b")) << no;
  }
  store.set("b", std::string("maybe"));
  EXPECT_EQ("b", messageOf<BoolFormatException>([&] { store.mandatoryBool("b"); }));
  store.set("b", false);
  EXPECT_EQ("false", entriesOf(store)["b"].back());
}

TEST(PropertiesFile, MissingKeyMessagesNameTheLocation) {
  std::istringstream text("x=1\n");
  PropertiesFile stream(text);
  EXPECT_EQ("key",
            messageOf<MandatoryValueNotFoundException>([&] { stream.mandatoryInt("key", 0, 1); }));
  std::string path = freshFile("x=1\n");
  PropertiesFile file(path, false, false);
  EXPECT_EQ(path + ": key",
            messageOf<MandatoryValueNotFoundException>([&] { file.mandatoryBool("key"); }));
  EXPECT_EQ(path + ": x: [5,6]",
            messageOf<OutOfRangeException>([&] { file.mandatoryInt("x", 5, 6); }));
}

TEST(PropertiesFile, RemovingTheLastValueRemovesTheKey) {
  std::string path = freshFile("a=1\nb=1\nb=2\n");
  PropertiesFile store(path, false, false);
  store.removeValue("a", "1");
  EXPECT_EQ(1u, store.getNameCount());
  store.removeValue("b", "3");  // nothing to remove: the file is saved all the same
  store.removeValue("b", "1");
  EXPECT_EQ("b=2\n", readFile(path));
  store.remove("b");
  EXPECT_EQ(0u, store.getNameCount());
  EXPECT_EQ("", readFile(path));
}

TEST(PropertiesFile, RefusesEntriesThatWouldNotReadBack) {
  std::string path = freshFile("a=1\n");
  PropertiesFile store(path, false, false);
  struct Case {
    std::string key, value;
  } cases[] = {
      {"a", "two\nb=injected"},
      {"a", "cr\r"},
      {"a", std::string("nul\0", 4)},
      {"k=v", "x"},
      {"", "x"},
      {"#k", "x"},
      {"k\n", "x"},
      {"a", std::string(254, 'v')},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(store.set(c.key, c.value), PropertiesFileWriteException) << c.key;
    EXPECT_THROW(store.add(c.key, c.value), PropertiesFileWriteException) << c.key;
  }
  EXPECT_THROW(store.setBatch({{"fine", "1"}, {"bad", "x\ny=2"}}), PropertiesFileWriteException);
  EXPECT_EQ("a=1\n", readFile(path));
  EXPECT_EQ(1u, store.getNameCount());
  store.set("a", std::string(252, 'v'));  // exactly 255 characters on the line
  PropertiesFile reread(path, false, false);
  EXPECT_EQ(std::string(252, 'v'), entriesOf(reread)["a"].back());
}

TEST(PropertiesFile, ReloadReplacesTheKeysValuesWithTheFilesOnes) {
  std::string path = freshFile("a=1\nother=x\n");
  PropertiesFile store(path, false, false);
  writeFile(path, "a=2\na=3\nother=x\n");  // another process changed the file
  int value = 0;
  ASSERT_TRUE(store.optionalInt("a", value, 0, 10, true));
  EXPECT_EQ(3, value);
  ASSERT_TRUE(store.optionalInt("a", value, 0, 10, true));  // a second reload adds nothing
  EXPECT_EQ((PropertiesFile::Values{"2", "3"}), entriesOf(store)["a"]);
  store.save();
  EXPECT_EQ("a=2\na=3\nother=x\n", readFile(path));
  writeFile(path, "other=x\n");
  EXPECT_FALSE(store.optionalInt("a", value, 0, 10, true));
  std::istringstream text("a=1\n");
  PropertiesFile stream(text);
  EXPECT_EQ(1, stream.mandatoryInt("a", 0, 1, true));  // a stream has nothing to re-read
}

TEST(PropertiesFile, UnreadableFileIsSetAsideSoTheNextConstructionStartsFresh) {
  std::string path = freshFile("good=1\n" + std::string(300, 'x') + "\n");
  EXPECT_THROW(PropertiesFile(path, true, true), PropertiesFileParseException);
  EXPECT_TRUE(testsupport::exists(path + ".broken"));
  PropertiesFile fresh(path, true, true);
  EXPECT_EQ(0u, fresh.getNameCount());
  EXPECT_EQ(8192, testsupport::fileSize(path));
  // Without create the file is left where it is.
  std::string kept = freshFile("=\nbad line\n");
  EXPECT_THROW(PropertiesFile(kept, false, false), PropertiesFileParseException);
  EXPECT_TRUE(testsupport::exists(kept));
  EXPECT_THROW(PropertiesFile(kept + ".missing", false, false), PropertiesFileFileException);
}

TEST(PropertiesFile, CopiesShareOneStore) {
  std::istringstream none("");
  PropertiesFile a(none);
  PropertiesFile b = a;
  a.set("shared", 1);
  EXPECT_EQ(1, b.mandatoryInt("shared", 0, 1));
  a.setBatch({{"x", "1"}, {"y", "2"}, {"x", "3"}});
  EXPECT_EQ(3, b.mandatoryInt("x", 0, 9));
  EXPECT_EQ(3u, b.getNameCount());
}
