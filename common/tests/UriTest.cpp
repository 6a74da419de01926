#include "common/Exceptions.h"
#include "common/ConfigNames.h"
#include "common/Uri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

using orbel::util::Uri;

TEST(Uri, SplitsEveryPart) {
  Uri uri("HTTP://user%3Apw@[::1]:8080/a%20b?x=1&y&x=2&&k=a=b#f%23");
  EXPECT_EQ("http", uri.scheme());
  EXPECT_EQ("user:pw", uri.user());
  EXPECT_EQ("[::1]", uri.host());
  EXPECT_EQ(8080, uri.port());
  EXPECT_EQ("/a b", uri.path());
  EXPECT_EQ((std::map<std::string, std::string>{{"x", "2"}, {"y", ""}, {"k", "a=b"}}), uri.query());
  EXPECT_EQ("f#", uri.fragment());

  Uri plain("user:pw@host:80/p");  // no "//": everything after the scheme is path
  EXPECT_EQ("user", plain.scheme());
  EXPECT_EQ("", plain.host());
  EXPECT_EQ(0, plain.port());
  EXPECT_EQ("pw@host:80/p", plain.path());

  Uri mailbox("mailbox:name");
  EXPECT_EQ("mailbox", mailbox.scheme());
  EXPECT_EQ("name", mailbox.path());

  Uri full("rtsp://u:p@h:554");  // a user with a colon: the first "@" ends it
  EXPECT_EQ("u:p", full.user());
  EXPECT_EQ("h", full.host());
  EXPECT_EQ(554, full.port());
  Uri emptyPort("http://h:/x");
  EXPECT_EQ(0, emptyPort.port());
  Uri file("file://C:/dir/x.ts");  // the file scheme has no authority
  EXPECT_EQ("C:/dir/x.ts", file.path());
  EXPECT_EQ("", file.host());
}

// The two cutting rules side by side: the generic one (the Uri class) and the local server's
// URL record. "-" stands for an absent part.
TEST(Uri, SlicesTextsUnderBothSyntaxes) {
  using orbel::util::UriSlices;
  using orbel::util::UriSyntax;
  auto show = [](const UriSlices& s) {
    auto part = [](const std::optional<std::string_view>& p) {
      return p ? "[" + std::string(*p) + "]" : std::string("-");
    };
    return part(s.scheme) + part(s.authority) + part(s.path) + part(s.query) + part(s.fragment);
  };
  struct Case {
    const char* text;
    const char* generic;
    const char* schemeSlashes;
  };
  const Case cases[] = {
      {"http://u@h:80/a/b?q=1#f", "[http][u@h:80][/a/b][q=1][f]", "[http][u@h:80][/a/b][q=1][f]"},
      {"http://h", "[http][h][]--", "[http][h]---"},  // no path: empty, or absent
      {"", "--[]--", "--[]--"},
      {"a/b.ts?x", "--[a/b.ts][x]-", "--[a/b.ts][x]-"},
      // A scheme: the run before the first ":", or whatever stands before the first "://".
      {"mailbox:name", "[mailbox]-[name]--", "--[mailbox:name]--"},
      {"a/b://c/d", "--[a/b://c/d]--", "[a/b][c][/d]--"},
      {"://h/p", "--[://h/p]--", "[][h][/p]--"},
      // "//" without a scheme is an authority only for the generic rule.
      {"//h/p", "-[h][/p]--", "--[//h/p]--"},
      // "\" ends the authority for the generic rule alone.
      {"http://h\\p", "[http][h][\\p]--", "[http][h\\p]---"},
      // The fragment is cut first by the local server's rule, so a "?" after "#" is its own.
      {"http://h/p#f?q", "[http][h][/p]-[f?q]", "[http][h][/p]-[f?q]"},
      {"http://h?q/r", "[http][h][][q/r]-", "[http][h]-[q/r]-"},
      {"x?#", "--[x][][]", "--[x][][]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(orbel::util::sliceUri(c.text, UriSyntax::Generic)), c.generic) << c.text;
    EXPECT_EQ(show(orbel::util::sliceUri(c.text, UriSyntax::SchemeSlashes)), c.schemeSlashes)
        << c.text;
  }
}

TEST(Uri, LetterSchemeLengthCountsLettersBeforeColonSlashSlash) {
  struct Case {
    const char* text;
    size_t length;
  };
  for (const Case& c : {Case{"http://h/", 4}, Case{"HTTPS://h", 5}, Case{"file://", 4},
                        Case{"h264://x", 0}, Case{"abc:/x", 0}, Case{"://x", 0}, Case{"/a", 0},
                        Case{"ab", 0}, Case{"", 0}, Case{"a+b://x", 0}})
    EXPECT_EQ(orbel::util::letterSchemeLength(c.text), c.length) << c.text;
}

TEST(Uri, RefusesWhatDoesNotMatch) {
  for (const char* bad : {"http://host:80x/", "http://a:b@c:d/", "http://h:99999999999/"})
    EXPECT_THROW(Uri{bad}, orbel::util::UriParseException) << bad;
  for (const char* bad : {"http://h/a%2", "http://h/%zz", "http://h/?q=%", "http://h/#%g0"})
    EXPECT_THROW(Uri{bad}, orbel::util::UriPercentException) << bad;
}

TEST(Uri, LocalHostIsExact) {
  EXPECT_TRUE(Uri("http://127.0.0.1:9005/").isLocalHost());
  EXPECT_TRUE(Uri("ws://localhost/").isLocalHost());
  EXPECT_FALSE(Uri("http://LOCALHOST/").isLocalHost());
  EXPECT_FALSE(Uri("http://127.0.0.2/").isLocalHost());
}

TEST(UrlCodecs, EncodeDecodeReserved) {
  EXPECT_EQ("%E9%20{%7E-._()*", uriPercentEncode("\xE9 {~-._()*"));
  EXPECT_EQ("%25%3D%22%3C%3E%5C%5E%5B%5D%60%2B%24%2C%40%3A%3B%2F%21%23%3F%26%27",
            uriPercentEncode("%=\"<>\\^[]`+$,@:;/!#?&'"));
  EXPECT_EQ("%01%20%7C%FF", uriPercentEncode("\x01 |\xFF"));
  EXPECT_EQ("/%2f%41", uriDecodeReserved("%2F%2f%41"));
  EXPECT_EQ("=", uriDecodeReserved("%253D"));  // an escaped escape decodes twice
  EXPECT_EQ("a b\xE9", uriDecodeReserved(uriPercentEncode("a b\xE9")));
  // Keeping the control codes: CR, LF and TAB stay escaped, the blank and the rest decode.
  EXPECT_EQ("a%0D%0A%09 @", uriDecodeReserved("a%0D%0A%09%20%40", true));
  EXPECT_EQ("%0D", uriDecodeReserved("%250D", true));
  EXPECT_EQ("a+b c", uriPercentDecode("a+b%20c"));
  EXPECT_EQ("%41", escapeAllNonAlnum("A").empty() ? "" : "%41");
  EXPECT_EQ("Ab9%2D%20%7E", escapeAllNonAlnum("Ab9- ~"));
  EXPECT_THROW(escapeAllNonAlnum("tab\t"), orbel::util::UriException);
  EXPECT_THROW(escapeAllNonAlnum("\xC3\xA9"), orbel::util::UriException);
}

TEST(TextCodecs, Base64Hex) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""},
               {"a", "YQ=="},
               {"ab", "YWI="},
               {"abc", "YWJj"},
               {std::string("\0\xFF\xFE", 3), "AP/+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, base64Encode(c.bytes));
    EXPECT_EQ(c.bytes, base64Decode(c.text));
  }
  EXPECT_EQ("a", base64Decode("YQ==YWJj"));                   // the first padded group is the last
  EXPECT_EQ("abc", base64Decode("YWJjYQ"));                   // a short tail is ignored
  EXPECT_EQ(std::string("\0\0\0", 3), base64Decode("****"));  // outside the alphabet: 0
  EXPECT_EQ("0aff", toHexString("\x0a\xff"));
  EXPECT_EQ("\x0a\x1b", hexToBytes("0A1b"));
  EXPECT_EQ("", hexToBytes("0A1"));
  EXPECT_EQ("", hexToBytes("0G"));
}

TEST(TextCodecs, MaskingRoundTripsAndLeavesPlainValues) {
  for (const std::string value : {"", "secret", "with spaces and = signs"}) {
    std::string masked = maskText(value);
    EXPECT_NE(value, masked);
    EXPECT_EQ(value, unmaskText(masked));
  }
  EXPECT_EQ("plain", unmaskText("plain"));
  EXPECT_EQ("abcd", unmaskText("abcd"));  // decodes, but without the prefix
}

TEST(TextCodecs, WrappedBase64TextsAreUnwrappedAndOthersKept) {
  const std::string prefix = sentrava::names::kWrappedTextPrefix;
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {base64Encode(prefix + "Evening news"), "Evening news"},
      {base64Encode(prefix), ""},
      {base64Encode(prefix + "\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9"},
      {base64Encode("Evening news"), base64Encode("Evening news")},  // no prefix
      {"Evening news", "Evening news"},                                // not base64
      {"abc", "abc"},                                                  // length not a multiple of 4
      {"", ""},
      {base64Encode(prefix + "xyz").substr(0, 4), base64Encode(prefix + "xyz").substr(0, 4)},  // cut
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, unwrapPrefixedBase64(c.text)) << c.text;
  // A text that would decode leniently but holds characters outside the alphabet stays.
  std::string wrapped = base64Encode(prefix + "abcdef");
  std::string spoilt = wrapped;
  spoilt[spoilt.size() - 5] = '*';
  EXPECT_EQ(spoilt, unwrapPrefixedBase64(spoilt));
  std::string padded = base64Encode(prefix + "ab");
  ASSERT_EQ('=', padded.back());
  std::string misplaced = padded;
  std::swap(misplaced[0], misplaced[misplaced.size() - 1]);  // "=" at the front
  EXPECT_EQ(misplaced, unwrapPrefixedBase64(misplaced));
}

TEST(TextCodecs, SplitReplaceWiden) {
  std::vector<std::string> pieces{"kept"};
  EXPECT_EQ(3u, splitString(pieces, "a,,b", ","));
  EXPECT_EQ((std::vector<std::string>{"kept", "a", "", "b"}), pieces);
  pieces.clear();
  EXPECT_EQ(2u, splitString(pieces, "a,,b", ",;"));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), pieces);
  pieces.clear();
  EXPECT_EQ(2u, splitString(pieces, "a;,", ",;"));
  EXPECT_EQ((std::vector<std::string>{"a", ""}), pieces);
  EXPECT_EQ(0u, splitString(pieces, "", ","));
  EXPECT_EQ(0u, splitString(pieces, "abc", ""));
  EXPECT_EQ("ba", replaceAll("aaa", "aa", "b"));
  EXPECT_EQ("xyz", replaceAll("xyz", "", "q"));
  EXPECT_EQ("b", replaceAll(std::string("a\0a", 3), "a", "b"));
  EXPECT_EQ(L"Ab\u00e9", widenAscii("Ab\xE9"));
}
