// File-name-safe forms of surface names: word characters of every script kept, blanks turned
// into '_', everything else dropped, bytes that are not UTF-8 included.
#include <gtest/gtest.h>

#include <string>

#include "karvo/gensensors/wordchars.hpp"

namespace {

using karvo::gensensors::word_chars_only;

TEST(WordChars, KeepsWordCharactersOfEveryScript) {
  struct Case {
    const char* name;
    std::string text, expected;
  };
  const Case cases[] = {
      {"ascii", "North facade-2 (east).", "North_facade2_east"},
      {"letters of other scripts",
       "Fa\xc3\xa7"
       "ade \xce\xb1\xce\xb2 \xe4\xb8\xad",
       "Fa\xc3\xa7"
       "ade_\xce\xb1\xce\xb2_\xe4\xb8\xad"},
      {"superscript digit and four-byte letter", "m\xc2\xb2 \xf0\xa0\x80\x80", "m\xc2\xb2_\xf0\xa0\x80\x80"},
      {"symbols and punctuation",
       "a\xe2\x82\xac\xc2\xa7"
       "b",
       "ab"},
      {"a cut sequence", "ab\xc3", "ab"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "ab"},
      // An overlong form of 'A' and an encoded surrogate are no UTF-8: dropped, not passed on.
      {"overlong form", "x\xc1\x81y", "xy"},
      {"surrogate", "x\xed\xa0\x80y", "xy"},
  };
  for (const Case& c : cases) EXPECT_EQ(word_chars_only(c.text), c.expected) << c.name;
}

}  // namespace
