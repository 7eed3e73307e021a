/*
 * Gives JSON values the behaviour of Python's built-in objects: truth, type names, printed forms,
 * conversion to int and float, rounding, floor division and modulo. The conversions that take a
 * Json value switch on its type and pass strings to the text overloads, which strip blanks and
 * check the syntax themselves before `from_chars` sees the digits. Printing goes the other way:
 * `repr` recurses through lists and dicts down to `float_repr` and `text_repr`, which the error
 * messages use as well. Integers are 64 bits wide, so a result that Python would hold in a longer
 * integer can raise OverflowError here. The functions share no mutable state.
 */
#include "karvo/core/pyvalue.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "karvo/core/errors.hpp"
#include "karvo/core/textscan.hpp"

namespace karvo::core {

namespace {

// Compares with the six ASCII blanks directly instead of calling `std::isspace`, so the process's
// locale has no say in what `strip` removes.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Narrows the view from both ends without copying: the result points into the caller's buffer and
// lives no longer than it. Text made of blanks alone comes back empty, which the number parsers
// reject.
std::string_view strip(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII digits only. A plain range test is also defined for a negative `char`, which
// `std::isdigit` is not, so bytes of UTF-8 text can be passed as they are.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Removes underscores that stand between two digits; false when one stands elsewhere.
bool drop_underscores(std::string_view in, std::string& out) {
  // Cleared first, so a caller may pass a used string. After a false return `out` holds only the
  // part before the misplaced underscore and must not be used.
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '_') {
      out.push_back(in[i]);
      continue;
    }
    // The bounds are tested before the neighbours are read. "1_000" passes and gives "1000"; "_1",
    // "1_", "1__0" and "1_.5" fail, because an underscore there lacks a digit on one side.
    if (i == 0 || i + 1 >= in.size() || !is_digit(in[i - 1]) || !is_digit(in[i + 1])) return false;
  }
  return true;
}

// Code points from U+00A0 up that the original prints as escapes (below them, the C1 controls): the inclusive ranges of
// the Unicode 14 categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs, in ascending order.
struct CodeRange {
  // Both ends belong to the range; a single code point is written with `first` equal to `last`.
  char32_t first, last;
};
// `printable_non_ascii` searches this table by bisection and then looks at one entry only, so the
// ranges must stay ascending and must not overlap. An entry out of order would make the search
// miss its neighbours without any error.
constexpr CodeRange kNonPrintable[] = {
    {0xA0, 0xA0}, {0xAD, 0xAD}, {0x378, 0x379}, {0x380, 0x383}, {0x38B, 0x38B}, {0x38D, 0x38D}, {0x3A2, 0x3A2},
    {0x530, 0x530}, {0x557, 0x558}, {0x58B, 0x58C}, {0x590, 0x590}, {0x5C8, 0x5CF}, {0x5EB, 0x5EE}, {0x5F5, 0x605},
    {0x61C, 0x61C}, {0x6DD, 0x6DD}, {0x70E, 0x70F}, {0x74B, 0x74C}, {0x7B2, 0x7BF}, {0x7FB, 0x7FC}, {0x82E, 0x82F},
    {0x83F, 0x83F}, {0x85C, 0x85D}, {0x85F, 0x85F}, {0x86B, 0x86F}, {0x88F, 0x897}, {0x8E2, 0x8E2}, {0x984, 0x984},
    {0x98D, 0x98E}, {0x991, 0x992}, {0x9A9, 0x9A9}, {0x9B1, 0x9B1}, {0x9B3, 0x9B5}, {0x9BA, 0x9BB}, {0x9C5, 0x9C6},
    {0x9C9, 0x9CA}, {0x9CF, 0x9D6}, {0x9D8, 0x9DB}, {0x9DE, 0x9DE}, {0x9E4, 0x9E5}, {0x9FF, 0xA00}, {0xA04, 0xA04},
    {0xA0B, 0xA0E}, {0xA11, 0xA12}, {0xA29, 0xA29}, {0xA31, 0xA31}, {0xA34, 0xA34}, {0xA37, 0xA37}, {0xA3A, 0xA3B},
    {0xA3D, 0xA3D}, {0xA43, 0xA46}, {0xA49, 0xA4A}, {0xA4E, 0xA50}, {0xA52, 0xA58}, {0xA5D, 0xA5D}, {0xA5F, 0xA65},
    {0xA77, 0xA80}, {0xA84, 0xA84}, {0xA8E, 0xA8E}, {0xA92, 0xA92}, {0xAA9, 0xAA9}, {0xAB1, 0xAB1}, {0xAB4, 0xAB4},
    {0xABA, 0xABB}, {0xAC6, 0xAC6}, {0xACA, 0xACA}, {0xACE, 0xACF}, {0xAD1, 0xADF}, {0xAE4, 0xAE5}, {0xAF2, 0xAF8},
    {0xB00, 0xB00}, {0xB04, 0xB04}, {0xB0D, 0xB0E}, {0xB11, 0xB12}, {0xB29, 0xB29}, {0xB31, 0xB31}, {0xB34, 0xB34},
    {0xB3A, 0xB3B}, {0xB45, 0xB46}, {0xB49, 0xB4A}, {0xB4E, 0xB54}, {0xB58, 0xB5B}, {0xB5E, 0xB5E}, {0xB64, 0xB65},
    {0xB78, 0xB81}, {0xB84, 0xB84}, {0xB8B, 0xB8D}, {0xB91, 0xB91}, {0xB96, 0xB98}, {0xB9B, 0xB9B}, {0xB9D, 0xB9D},
    {0xBA0, 0xBA2}, {0xBA5, 0xBA7}, {0xBAB, 0xBAD}, {0xBBA, 0xBBD}, {0xBC3, 0xBC5}, {0xBC9, 0xBC9}, {0xBCE, 0xBCF},
    {0xBD1, 0xBD6}, {0xBD8, 0xBE5}, {0xBFB, 0xBFF}, {0xC0D, 0xC0D}, {0xC11, 0xC11}, {0xC29, 0xC29}, {0xC3A, 0xC3B},
    {0xC45, 0xC45}, {0xC49, 0xC49}, {0xC4E, 0xC54}, {0xC57, 0xC57}, {0xC5B, 0xC5C}, {0xC5E, 0xC5F}, {0xC64, 0xC65},
    {0xC70, 0xC76}, {0xC8D, 0xC8D}, {0xC91, 0xC91}, {0xCA9, 0xCA9}, {0xCB4, 0xCB4}, {0xCBA, 0xCBB}, {0xCC5, 0xCC5},
    {0xCC9, 0xCC9}, {0xCCE, 0xCD4}, {0xCD7, 0xCDC}, {0xCDF, 0xCDF}, {0xCE4, 0xCE5}, {0xCF0, 0xCF0}, {0xCF3, 0xCFF},
    {0xD0D, 0xD0D}, {0xD11, 0xD11}, {0xD45, 0xD45}, {0xD49, 0xD49}, {0xD50, 0xD53}, {0xD64, 0xD65}, {0xD80, 0xD80},
    {0xD84, 0xD84}, {0xD97, 0xD99}, {0xDB2, 0xDB2}, {0xDBC, 0xDBC}, {0xDBE, 0xDBF}, {0xDC7, 0xDC9}, {0xDCB, 0xDCE},
    {0xDD5, 0xDD5}, {0xDD7, 0xDD7}, {0xDE0, 0xDE5}, {0xDF0, 0xDF1}, {0xDF5, 0xE00}, {0xE3B, 0xE3E}, {0xE5C, 0xE80},
    {0xE83, 0xE83}, {0xE85, 0xE85}, {0xE8B, 0xE8B}, {0xEA4, 0xEA4}, {0xEA6, 0xEA6}, {0xEBE, 0xEBF}, {0xEC5, 0xEC5},
    {0xEC7, 0xEC7}, {0xECE, 0xECF}, {0xEDA, 0xEDB}, {0xEE0, 0xEFF}, {0xF48, 0xF48}, {0xF6D, 0xF70}, {0xF98, 0xF98},
    {0xFBD, 0xFBD}, {0xFCD, 0xFCD}, {0xFDB, 0xFFF}, {0x10C6, 0x10C6}, {0x10C8, 0x10CC}, {0x10CE, 0x10CF},
    {0x1249, 0x1249}, {0x124E, 0x124F}, {0x1257, 0x1257}, {0x1259, 0x1259}, {0x125E, 0x125F}, {0x1289, 0x1289},
    {0x128E, 0x128F}, {0x12B1, 0x12B1}, {0x12B6, 0x12B7}, {0x12BF, 0x12BF}, {0x12C1, 0x12C1}, {0x12C6, 0x12C7},
    {0x12D7, 0x12D7}, {0x1311, 0x1311}, {0x1316, 0x1317}, {0x135B, 0x135C}, {0x137D, 0x137F}, {0x139A, 0x139F},
    {0x13F6, 0x13F7}, {0x13FE, 0x13FF}, {0x1680, 0x1680}, {0x169D, 0x169F}, {0x16F9, 0x16FF}, {0x1716, 0x171E},
    {0x1737, 0x173F}, {0x1754, 0x175F}, {0x176D, 0x176D}, {0x1771, 0x1771}, {0x1774, 0x177F}, {0x17DE, 0x17DF},
    {0x17EA, 0x17EF}, {0x17FA, 0x17FF}, {0x180E, 0x180E}, {0x181A, 0x181F}, {0x1879, 0x187F}, {0x18AB, 0x18AF},
    {0x18F6, 0x18FF}, {0x191F, 0x191F}, {0x192C, 0x192F}, {0x193C, 0x193F}, {0x1941, 0x1943}, {0x196E, 0x196F},
    {0x1975, 0x197F}, {0x19AC, 0x19AF}, {0x19CA, 0x19CF}, {0x19DB, 0x19DD}, {0x1A1C, 0x1A1D}, {0x1A5F, 0x1A5F},
    {0x1A7D, 0x1A7E}, {0x1A8A, 0x1A8F}, {0x1A9A, 0x1A9F}, {0x1AAE, 0x1AAF}, {0x1ACF, 0x1AFF}, {0x1B4D, 0x1B4F},
    {0x1B7F, 0x1B7F}, {0x1BF4, 0x1BFB}, {0x1C38, 0x1C3A}, {0x1C4A, 0x1C4C}, {0x1C89, 0x1C8F}, {0x1CBB, 0x1CBC},
    {0x1CC8, 0x1CCF}, {0x1CFB, 0x1CFF}, {0x1F16, 0x1F17}, {0x1F1E, 0x1F1F}, {0x1F46, 0x1F47}, {0x1F4E, 0x1F4F},
    {0x1F58, 0x1F58}, {0x1F5A, 0x1F5A}, {0x1F5C, 0x1F5C}, {0x1F5E, 0x1F5E}, {0x1F7E, 0x1F7F}, {0x1FB5, 0x1FB5},
    {0x1FC5, 0x1FC5}, {0x1FD4, 0x1FD5}, {0x1FDC, 0x1FDC}, {0x1FF0, 0x1FF1}, {0x1FF5, 0x1FF5}, {0x1FFF, 0x200F},
    {0x2028, 0x202F}, {0x205F, 0x206F}, {0x2072, 0x2073}, {0x208F, 0x208F}, {0x209D, 0x209F}, {0x20C1, 0x20CF},
    {0x20F1, 0x20FF}, {0x218C, 0x218F}, {0x2427, 0x243F}, {0x244B, 0x245F}, {0x2B74, 0x2B75}, {0x2B96, 0x2B96},
    {0x2CF4, 0x2CF8}, {0x2D26, 0x2D26}, {0x2D28, 0x2D2C}, {0x2D2E, 0x2D2F}, {0x2D68, 0x2D6E}, {0x2D71, 0x2D7E},
    {0x2D97, 0x2D9F}, {0x2DA7, 0x2DA7}, {0x2DAF, 0x2DAF}, {0x2DB7, 0x2DB7}, {0x2DBF, 0x2DBF}, {0x2DC7, 0x2DC7},
    {0x2DCF, 0x2DCF}, {0x2DD7, 0x2DD7}, {0x2DDF, 0x2DDF}, {0x2E5E, 0x2E7F}, {0x2E9A, 0x2E9A}, {0x2EF4, 0x2EFF},
    {0x2FD6, 0x2FEF}, {0x2FFC, 0x3000}, {0x3040, 0x3040}, {0x3097, 0x3098}, {0x3100, 0x3104}, {0x3130, 0x3130},
    {0x318F, 0x318F}, {0x31E4, 0x31EF}, {0x321F, 0x321F}, {0xA48D, 0xA48F}, {0xA4C7, 0xA4CF}, {0xA62C, 0xA63F},
    {0xA6F8, 0xA6FF}, {0xA7CB, 0xA7CF}, {0xA7D2, 0xA7D2}, {0xA7D4, 0xA7D4}, {0xA7DA, 0xA7F1}, {0xA82D, 0xA82F},
    {0xA83A, 0xA83F}, {0xA878, 0xA87F}, {0xA8C6, 0xA8CD}, {0xA8DA, 0xA8DF}, {0xA954, 0xA95E}, {0xA97D, 0xA97F},
    {0xA9CE, 0xA9CE}, {0xA9DA, 0xA9DD}, {0xA9FF, 0xA9FF}, {0xAA37, 0xAA3F}, {0xAA4E, 0xAA4F}, {0xAA5A, 0xAA5B},
    {0xAAC3, 0xAADA}, {0xAAF7, 0xAB00}, {0xAB07, 0xAB08}, {0xAB0F, 0xAB10}, {0xAB17, 0xAB1F}, {0xAB27, 0xAB27},
    {0xAB2F, 0xAB2F}, {0xAB6C, 0xAB6F}, {0xABEE, 0xABEF}, {0xABFA, 0xABFF}, {0xD7A4, 0xD7AF}, {0xD7C7, 0xD7CA},
    {0xD7FC, 0xF8FF}, {0xFA6E, 0xFA6F}, {0xFADA, 0xFAFF}, {0xFB07, 0xFB12}, {0xFB18, 0xFB1C}, {0xFB37, 0xFB37},
    {0xFB3D, 0xFB3D}, {0xFB3F, 0xFB3F}, {0xFB42, 0xFB42}, {0xFB45, 0xFB45}, {0xFBC3, 0xFBD2}, {0xFD90, 0xFD91},
    {0xFDC8, 0xFDCE}, {0xFDD0, 0xFDEF}, {0xFE1A, 0xFE1F}, {0xFE53, 0xFE53}, {0xFE67, 0xFE67}, {0xFE6C, 0xFE6F},
    {0xFE75, 0xFE75}, {0xFEFD, 0xFF00}, {0xFFBF, 0xFFC1}, {0xFFC8, 0xFFC9}, {0xFFD0, 0xFFD1}, {0xFFD8, 0xFFD9},
    {0xFFDD, 0xFFDF}, {0xFFE7, 0xFFE7}, {0xFFEF, 0xFFFB}, {0xFFFE, 0xFFFF}, {0x1000C, 0x1000C}, {0x10027, 0x10027},
    {0x1003B, 0x1003B}, {0x1003E, 0x1003E}, {0x1004E, 0x1004F}, {0x1005E, 0x1007F}, {0x100FB, 0x100FF},
    {0x10103, 0x10106}, {0x10134, 0x10136}, {0x1018F, 0x1018F}, {0x1019D, 0x1019F}, {0x101A1, 0x101CF},
    {0x101FE, 0x1027F}, {0x1029D, 0x1029F}, {0x102D1, 0x102DF}, {0x102FC, 0x102FF}, {0x10324, 0x1032C},
    {0x1034B, 0x1034F}, {0x1037B, 0x1037F}, {0x1039E, 0x1039E}, {0x103C4, 0x103C7}, {0x103D6, 0x103FF},
    {0x1049E, 0x1049F}, {0x104AA, 0x104AF}, {0x104D4, 0x104D7}, {0x104FC, 0x104FF}, {0x10528, 0x1052F},
    {0x10564, 0x1056E}, {0x1057B, 0x1057B}, {0x1058B, 0x1058B}, {0x10593, 0x10593}, {0x10596, 0x10596},
    {0x105A2, 0x105A2}, {0x105B2, 0x105B2}, {0x105BA, 0x105BA}, {0x105BD, 0x105FF}, {0x10737, 0x1073F},
    {0x10756, 0x1075F}, {0x10768, 0x1077F}, {0x10786, 0x10786}, {0x107B1, 0x107B1}, {0x107BB, 0x107FF},
    {0x10806, 0x10807}, {0x10809, 0x10809}, {0x10836, 0x10836}, {0x10839, 0x1083B}, {0x1083D, 0x1083E},
    {0x10856, 0x10856}, {0x1089F, 0x108A6}, {0x108B0, 0x108DF}, {0x108F3, 0x108F3}, {0x108F6, 0x108FA},
    {0x1091C, 0x1091E}, {0x1093A, 0x1093E}, {0x10940, 0x1097F}, {0x109B8, 0x109BB}, {0x109D0, 0x109D1},
    {0x10A04, 0x10A04}, {0x10A07, 0x10A0B}, {0x10A14, 0x10A14}, {0x10A18, 0x10A18}, {0x10A36, 0x10A37},
    {0x10A3B, 0x10A3E}, {0x10A49, 0x10A4F}, {0x10A59, 0x10A5F}, {0x10AA0, 0x10ABF}, {0x10AE7, 0x10AEA},
    {0x10AF7, 0x10AFF}, {0x10B36, 0x10B38}, {0x10B56, 0x10B57}, {0x10B73, 0x10B77}, {0x10B92, 0x10B98},
    {0x10B9D, 0x10BA8}, {0x10BB0, 0x10BFF}, {0x10C49, 0x10C7F}, {0x10CB3, 0x10CBF}, {0x10CF3, 0x10CF9},
    {0x10D28, 0x10D2F}, {0x10D3A, 0x10E5F}, {0x10E7F, 0x10E7F}, {0x10EAA, 0x10EAA}, {0x10EAE, 0x10EAF},
    {0x10EB2, 0x10EFF}, {0x10F28, 0x10F2F}, {0x10F5A, 0x10F6F}, {0x10F8A, 0x10FAF}, {0x10FCC, 0x10FDF},
    {0x10FF7, 0x10FFF}, {0x1104E, 0x11051}, {0x11076, 0x1107E}, {0x110BD, 0x110BD}, {0x110C3, 0x110CF},
    {0x110E9, 0x110EF}, {0x110FA, 0x110FF}, {0x11135, 0x11135}, {0x11148, 0x1114F}, {0x11177, 0x1117F},
    {0x111E0, 0x111E0}, {0x111F5, 0x111FF}, {0x11212, 0x11212}, {0x1123F, 0x1127F}, {0x11287, 0x11287},
    {0x11289, 0x11289}, {0x1128E, 0x1128E}, {0x1129E, 0x1129E}, {0x112AA, 0x112AF}, {0x112EB, 0x112EF},
    {0x112FA, 0x112FF}, {0x11304, 0x11304}, {0x1130D, 0x1130E}, {0x11311, 0x11312}, {0x11329, 0x11329},
    {0x11331, 0x11331}, {0x11334, 0x11334}, {0x1133A, 0x1133A}, {0x11345, 0x11346}, {0x11349, 0x1134A},
    {0x1134E, 0x1134F}, {0x11351, 0x11356}, {0x11358, 0x1135C}, {0x11364, 0x11365}, {0x1136D, 0x1136F},
    {0x11375, 0x113FF}, {0x1145C, 0x1145C}, {0x11462, 0x1147F}, {0x114C8, 0x114CF}, {0x114DA, 0x1157F},
    {0x115B6, 0x115B7}, {0x115DE, 0x115FF}, {0x11645, 0x1164F}, {0x1165A, 0x1165F}, {0x1166D, 0x1167F},
    {0x116BA, 0x116BF}, {0x116CA, 0x116FF}, {0x1171B, 0x1171C}, {0x1172C, 0x1172F}, {0x11747, 0x117FF},
    {0x1183C, 0x1189F}, {0x118F3, 0x118FE}, {0x11907, 0x11908}, {0x1190A, 0x1190B}, {0x11914, 0x11914},
    {0x11917, 0x11917}, {0x11936, 0x11936}, {0x11939, 0x1193A}, {0x11947, 0x1194F}, {0x1195A, 0x1199F},
    {0x119A8, 0x119A9}, {0x119D8, 0x119D9}, {0x119E5, 0x119FF}, {0x11A48, 0x11A4F}, {0x11AA3, 0x11AAF},
    {0x11AF9, 0x11BFF}, {0x11C09, 0x11C09}, {0x11C37, 0x11C37}, {0x11C46, 0x11C4F}, {0x11C6D, 0x11C6F},
    {0x11C90, 0x11C91}, {0x11CA8, 0x11CA8}, {0x11CB7, 0x11CFF}, {0x11D07, 0x11D07}, {0x11D0A, 0x11D0A},
    {0x11D37, 0x11D39}, {0x11D3B, 0x11D3B}, {0x11D3E, 0x11D3E}, {0x11D48, 0x11D4F}, {0x11D5A, 0x11D5F},
    {0x11D66, 0x11D66}, {0x11D69, 0x11D69}, {0x11D8F, 0x11D8F}, {0x11D92, 0x11D92}, {0x11D99, 0x11D9F},
    {0x11DAA, 0x11EDF}, {0x11EF9, 0x11FAF}, {0x11FB1, 0x11FBF}, {0x11FF2, 0x11FFE}, {0x1239A, 0x123FF},
    {0x1246F, 0x1246F}, {0x12475, 0x1247F}, {0x12544, 0x12F8F}, {0x12FF3, 0x12FFF}, {0x1342F, 0x143FF},
    {0x14647, 0x167FF}, {0x16A39, 0x16A3F}, {0x16A5F, 0x16A5F}, {0x16A6A, 0x16A6D}, {0x16ABF, 0x16ABF},
    {0x16ACA, 0x16ACF}, {0x16AEE, 0x16AEF}, {0x16AF6, 0x16AFF}, {0x16B46, 0x16B4F}, {0x16B5A, 0x16B5A},
    {0x16B62, 0x16B62}, {0x16B78, 0x16B7C}, {0x16B90, 0x16E3F}, {0x16E9B, 0x16EFF}, {0x16F4B, 0x16F4E},
    {0x16F88, 0x16F8E}, {0x16FA0, 0x16FDF}, {0x16FE5, 0x16FEF}, {0x16FF2, 0x16FFF}, {0x187F8, 0x187FF},
    {0x18CD6, 0x18CFF}, {0x18D09, 0x1AFEF}, {0x1AFF4, 0x1AFF4}, {0x1AFFC, 0x1AFFC}, {0x1AFFF, 0x1AFFF},
    {0x1B123, 0x1B14F}, {0x1B153, 0x1B163}, {0x1B168, 0x1B16F}, {0x1B2FC, 0x1BBFF}, {0x1BC6B, 0x1BC6F},
    {0x1BC7D, 0x1BC7F}, {0x1BC89, 0x1BC8F}, {0x1BC9A, 0x1BC9B}, {0x1BCA0, 0x1CEFF}, {0x1CF2E, 0x1CF2F},
    {0x1CF47, 0x1CF4F}, {0x1CFC4, 0x1CFFF}, {0x1D0F6, 0x1D0FF}, {0x1D127, 0x1D128}, {0x1D173, 0x1D17A},
    {0x1D1EB, 0x1D1FF}, {0x1D246, 0x1D2DF}, {0x1D2F4, 0x1D2FF}, {0x1D357, 0x1D35F}, {0x1D379, 0x1D3FF},
    {0x1D455, 0x1D455}, {0x1D49D, 0x1D49D}, {0x1D4A0, 0x1D4A1}, {0x1D4A3, 0x1D4A4}, {0x1D4A7, 0x1D4A8},
    {0x1D4AD, 0x1D4AD}, {0x1D4BA, 0x1D4BA}, {0x1D4BC, 0x1D4BC}, {0x1D4C4, 0x1D4C4}, {0x1D506, 0x1D506},
    {0x1D50B, 0x1D50C}, {0x1D515, 0x1D515}, {0x1D51D, 0x1D51D}, {0x1D53A, 0x1D53A}, {0x1D53F, 0x1D53F},
    {0x1D545, 0x1D545}, {0x1D547, 0x1D549}, {0x1D551, 0x1D551}, {0x1D6A6, 0x1D6A7}, {0x1D7CC, 0x1D7CD},
    {0x1DA8C, 0x1DA9A}, {0x1DAA0, 0x1DAA0}, {0x1DAB0, 0x1DEFF}, {0x1DF1F, 0x1DFFF}, {0x1E007, 0x1E007},
    {0x1E019, 0x1E01A}, {0x1E022, 0x1E022}, {0x1E025, 0x1E025}, {0x1E02B, 0x1E0FF}, {0x1E12D, 0x1E12F},
    {0x1E13E, 0x1E13F}, {0x1E14A, 0x1E14D}, {0x1E150, 0x1E28F}, {0x1E2AF, 0x1E2BF}, {0x1E2FA, 0x1E2FE},
    {0x1E300, 0x1E7DF}, {0x1E7E7, 0x1E7E7}, {0x1E7EC, 0x1E7EC}, {0x1E7EF, 0x1E7EF}, {0x1E7FF, 0x1E7FF},
    {0x1E8C5, 0x1E8C6}, {0x1E8D7, 0x1E8FF}, {0x1E94C, 0x1E94F}, {0x1E95A, 0x1E95D}, {0x1E960, 0x1EC70},
    {0x1ECB5, 0x1ED00}, {0x1ED3E, 0x1EDFF}, {0x1EE04, 0x1EE04}, {0x1EE20, 0x1EE20}, {0x1EE23, 0x1EE23},
    {0x1EE25, 0x1EE26}, {0x1EE28, 0x1EE28}, {0x1EE33, 0x1EE33}, {0x1EE38, 0x1EE38}, {0x1EE3A, 0x1EE3A},
    {0x1EE3C, 0x1EE41}, {0x1EE43, 0x1EE46}, {0x1EE48, 0x1EE48}, {0x1EE4A, 0x1EE4A}, {0x1EE4C, 0x1EE4C},
    {0x1EE50, 0x1EE50}, {0x1EE53, 0x1EE53}, {0x1EE55, 0x1EE56}, {0x1EE58, 0x1EE58}, {0x1EE5A, 0x1EE5A},
    {0x1EE5C, 0x1EE5C}, {0x1EE5E, 0x1EE5E}, {0x1EE60, 0x1EE60}, {0x1EE63, 0x1EE63}, {0x1EE65, 0x1EE66},
    {0x1EE6B, 0x1EE6B}, {0x1EE73, 0x1EE73}, {0x1EE78, 0x1EE78}, {0x1EE7D, 0x1EE7D}, {0x1EE7F, 0x1EE7F},
    {0x1EE8A, 0x1EE8A}, {0x1EE9C, 0x1EEA0}, {0x1EEA4, 0x1EEA4}, {0x1EEAA, 0x1EEAA}, {0x1EEBC, 0x1EEEF},
    {0x1EEF2, 0x1EFFF}, {0x1F02C, 0x1F02F}, {0x1F094, 0x1F09F}, {0x1F0AF, 0x1F0B0}, {0x1F0C0, 0x1F0C0},
    {0x1F0D0, 0x1F0D0}, {0x1F0F6, 0x1F0FF}, {0x1F1AE, 0x1F1E5}, {0x1F203, 0x1F20F}, {0x1F23C, 0x1F23F},
    {0x1F249, 0x1F24F}, {0x1F252, 0x1F25F}, {0x1F266, 0x1F2FF}, {0x1F6D8, 0x1F6DC}, {0x1F6ED, 0x1F6EF},
    {0x1F6FD, 0x1F6FF}, {0x1F774, 0x1F77F}, {0x1F7D9, 0x1F7DF}, {0x1F7EC, 0x1F7EF}, {0x1F7F1, 0x1F7FF},
    {0x1F80C, 0x1F80F}, {0x1F848, 0x1F84F}, {0x1F85A, 0x1F85F}, {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8AF},
    {0x1F8B2, 0x1F8FF}, {0x1FA54, 0x1FA5F}, {0x1FA6E, 0x1FA6F}, {0x1FA75, 0x1FA77}, {0x1FA7D, 0x1FA7F},
    {0x1FA87, 0x1FA8F}, {0x1FAAD, 0x1FAAF}, {0x1FABB, 0x1FABF}, {0x1FAC6, 0x1FACF}, {0x1FADA, 0x1FADF},
    {0x1FAE8, 0x1FAEF}, {0x1FAF7, 0x1FAFF}, {0x1FB93, 0x1FB93}, {0x1FBCB, 0x1FBEF}, {0x1FBFA, 0x1FFFF},
    {0x2A6E0, 0x2A6FF}, {0x2B739, 0x2B73F}, {0x2B81E, 0x2B81F}, {0x2CEA2, 0x2CEAF}, {0x2EBE1, 0x2F7FF},
    {0x2FA1E, 0x2FFFF}, {0x3134B, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

// Finds the last range that starts at or before `cp`; the code point is printable when it lies
// past that range's end. For U+0379 the range is {0x378, 0x379}, so it is not printable; U+037A
// finds the same range, lies beyond it and is printable.
bool printable_non_ascii(char32_t cp) {
  // ASCII gets false here too, so a caller has to deal with code points below 0x80 first, as
  // `text_repr` does.
  if (cp < 0xA0) return false;  // the C1 controls
  const auto* end = std::end(kNonPrintable);
  // `upper_bound` gives the first range that starts after `cp`, so the candidate is the one before
  // it.
  const auto* it = std::upper_bound(std::begin(kNonPrintable), end, cp,
                                    [](char32_t c, const CodeRange& r) { return c < r.first; });
  // The test for the table's beginning comes first because `std::prev` must not step back from
  // there.
  return it == std::begin(kNonPrintable) || cp > std::prev(it)->last;
}

// The decimal exponent of the leading digit of a number "digits[.digits][e[sign]digits]"
// whose mantissa is not zero.
long long leading_exponent(std::string_view s) {
  // With "0.00123e5" the point stands after one digit, three zeros precede the first non-zero
  // digit and the exponent is 5: 1 - 3 - 1 + 5 = 2, and the number is indeed 1.23e2.
  const std::size_t e = s.find_first_of("eE");
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t k = e + 1;
    const bool negative = k < s.size() && s[k] == '-';
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    // Capped at each step, so an exponent of any length cannot overflow `long long`. The caller
    // needs only the sign of the final sum, and the cap is far beyond a double's range.
    for (; k < s.size(); ++k) exponent = std::min(exponent * 10 + (s[k] - '0'), 1000000000LL);
    if (negative) exponent = -exponent;
  }
  // Without an exponent `e` is `npos`, and `substr` then takes the whole text.
  const std::string_view mantissa = s.substr(0, e);
  const std::size_t point = mantissa.find('.');
  // A mantissa without a point counts as having the point after its last digit.
  const long long int_digits = static_cast<long long>(point == std::string_view::npos ? mantissa.size() : point);
  long long position = 0;  // of the first non-zero digit, the point not counted
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') break;
    ++position;
  }
  // The digit just before the point has exponent 0, hence the 1 taken off: "100" gives 3 - 0 - 1 =
  // 2, and "0.01" gives 1 - 2 - 1 = -2.
  return int_digits - position - 1 + exponent;
}

// Reads a decimal number in the C locale, whatever the process's locale. Beyond the range of
// a double it gives infinity or zero, as the original does.
double parse_decimal(std::string_view s) {
  // The text must carry no leading plus sign, which `from_chars` does not accept; the callers
  // strip the sign and put it back on the result.
  double result = 0.0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), result);
  // `from_chars` reports overflow and underflow with the same error code and leaves `result`
  // alone, so the two have to be told apart from the text.
  if (res.ec != std::errc::result_out_of_range) return result;
  // A number too large for a double has a leading exponent of at least 308 and one too small has a
  // strongly negative one, so the sign decides: "1e400" gives infinity, "1e-400" gives zero. A
  // zero mantissa is never out of range, so the precondition of `leading_exponent` holds.
  return leading_exponent(s) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// The text goes through `text_repr`, so blanks, control characters and quotes in a rejected input
// can be seen in the message.
std::string error_text(std::string_view prefix, std::string_view text) {
  return std::string(prefix) + text_repr(text);
}

}  // namespace

// Zero of each number type, null, false and empty strings, lists and dicts are false. The test
// looks at the value, not at its spelling: the string "0" and the list [0] are true.
bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    // Negative zero equals 0.0 and is false; NaN differs from everything and is true.
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return true;
  }
}

// These names end up in the TypeError messages of `to_int` and `to_float`. Signed and unsigned
// integers are one type to the reader of a message, so both are "int".
std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "bytes";
  }
}

// Prints the shortest digits that read back as the same double, then places the point itself:
// fixed notation for decimal exponents from -4 to 15, scientific outside. The fixed form has a
// point in it even for whole numbers, so 3.0 prints as "3.0" and not as an integer.
std::string float_repr(double value) {
  // NaN and the infinities leave early because the code below expects a mantissa and an exponent.
  // The sign of a NaN is not shown.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision `to_chars` chooses the shortest text that round-trips, and it does not
  // depend on the locale. It writes no terminating null, so the length comes from `res.ptr`.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  // Split "-d.ddde±XX" into sign, digits and decimal exponent.
  bool negative = sci.front() == '-';
  // The sign is taken off as text, not by comparing the value with zero, so negative zero keeps it
  // and prints as "-0.0".
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  // The copy into a string supplies the null that `atoi` needs; `atoi` accepts the sign in "+16"
  // and "-05".
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // Built with append calls only: g++ 12 warns falsely about overlapping copies in
  // chains of string concatenations here.
  std::string out;
  if (negative) out.push_back('-');
  const int n = static_cast<int>(digits.size());
  // The limits apply to the exponent of the leading digit: 0.0001 stays fixed and 0.00001 becomes
  // "1e-05"; 1e15 prints as "1000000000000000.0" and 1e16 as "1e+16".
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      // For 0.00015 the digits are "15" and the exponent is -4, so three zeros go between the
      // point and the digits.
      out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    } else if (n <= exponent + 1) {
      // All digits stand before the point, and zeros fill the places up to it: 100.0 has the digit
      // "1" and exponent 2, so 2 + 1 - 1 = 2 zeros are added, then ".0".
      out.append(digits).append(static_cast<std::size_t>(exponent + 1 - n), '0').append(".0");
    } else {
      // The point falls inside the digits: 1234.5 has "12345" and exponent 3, so four digits go
      // before the point and the rest after it.
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1)).push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return out;
  }
  out.push_back(digits[0]);
  // A single digit gets no point: "1e+16", but "1.5e+16".
  if (n > 1) out.append(".").append(digits, 1);
  char exp_buf[16];
  // The exponent has a sign and at least two digits, so 5 becomes "05" while 300 keeps its three.
  std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  out.append(exp_buf);
  return out;
}

// Turns text into a quoted literal. It walks code points, not bytes, because the choice between
// escaping and copying depends on the whole character. The result is UTF-8 whatever bytes come in:
// an undecodable byte is replaced, so such text cannot be recovered from its repr.
std::string text_repr(std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are used only when they save escaping: it's becomes "it's". With both kinds of
  // quote in the text, single quotes enclose it and the inner single ones are escaped.
  char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  char buf[16];
  for (std::size_t i = 0; i < text.size();) {
    // Kept so that the length of the character is known after decoding. The loop has no increment
    // of its own: `next_code_point` moves `i` forward.
    const std::size_t start = i;
    char32_t cp = next_code_point(text, i);
    // Comes before the plain ASCII branch, which would otherwise copy a quote or a backslash
    // unescaped.
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      // The control characters without a short form, and DEL: the byte 0 becomes \x00 and 0x1B
      // becomes \x1b.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (!printable_non_ascii(cp)) {
      if (cp < 0x100)
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      else if (cp < 0x10000)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    } else if (i - start == 1) {
      out += "\xEF\xBF\xBD";  // an invalid byte, shown as U+FFFD
    } else {
      out.append(text.substr(start, i - start));  // printable: the bytes as given
    }
  }
  out.push_back(quote);
  return out;
}

// Recurses once per nesting level, so the stack depth follows the depth of the value.
std::string repr(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return float_repr(value.get<double>());
    case Json::value_t::string: return text_repr(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        // Strings inside a container pass through `repr` and so are quoted, also when `str` was
        // called on the container: ["a", 1] prints as ['a', 1].
        out += repr(value[i]);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      // Entries come in the iteration order of the Json object; nothing is sorted here.
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += text_repr(key) + ": " + repr(item);
      }
      return out + "}";
    }
    default: return "b''";
  }
}

// Differs from `repr` only for a string at the top level, which comes back without quotes or
// escapes.
std::string str(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return repr(value);
}

// Accepts blanks around the number, one sign and single underscores between digits: " +1_000 "
// gives 1000. A malformed text raises ValueError, a well-formed one outside 64 bits raises
// OverflowError.
std::int64_t to_int(std::string_view text) {
  // Kept for the error message, which shows the text as the caller gave it, blanks included.
  const std::string_view original = text;
  text = strip(text);
  std::string cleaned;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  // The emptiness test must come first, as `front()` on an empty view is undefined. Requiring a
  // digit right after the sign rejects "+-5" and "-_5".
  bool ok = !body.empty() && is_digit(body.front()) && drop_underscores(text, cleaned);
  if (ok)
    for (char c : body)
      ok = ok && (is_digit(c) || c == '_');
  if (!ok) throw ValueError(error_text("invalid literal for int() with base 10: ", original));
  std::int64_t result = 0;
  // `from_chars` takes a minus sign but no plus sign, so a plus is skipped. `cleaned` has at least
  // one digit here, since the checks above passed.
  const char* first = cleaned.data() + (cleaned.front() == '+' ? 1 : 0);
  auto res = std::from_chars(first, cleaned.data() + cleaned.size(), result);
  if (res.ec == std::errc::result_out_of_range) throw OverflowError("int too large to convert: " + cleaned);
  return result;
}

std::int64_t to_int(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: return static_cast<std::int64_t>(value.get<std::uint64_t>());
    // The fraction is cut off towards zero: 2.9 gives 2 and -2.9 gives -2.
    case Json::value_t::number_float: {
      double x = value.get<double>();
      // NaN and infinity are tested ahead of the range check, which would also catch them but with
      // a less exact message, and for NaN with another exception type.
      if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
      // Integers are 64 bits wide here: [-2^63, 2^63) is what converts.
      if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) {
        throw OverflowError("cannot convert float " + float_repr(x) + " to a 64-bit integer");
      }
      return static_cast<std::int64_t>(std::trunc(x));
    }
    case Json::value_t::string: return to_int(std::string_view(value.get_ref<const std::string&>()));
    default:
      // Null, lists and dicts land here; only booleans, numbers and strings convert.
      throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                      type_name(value) + "'");
  }
}

// Checks the whole text against the grammar before parsing, since `from_chars` alone would accept
// a valid beginning and ignore the rest. The sign is handled apart from the digits, so "-0" gives
// negative zero.
double to_float(std::string_view text) {
  const std::string_view original = text;
  text = strip(text);
  // Built only when thrown, so a successful conversion does not pay for the message.
  auto fail = [&]() { return ValueError(error_text("could not convert string to float: ", original)); };
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string lower;
  // Lower-cased for the comparison with the special names only, so "INF" and "NaN" match; the
  // number itself is read from `body`.
  for (char c : body) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lower == "nan") return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], at least one mantissa digit
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  // Moves `i` past digits and underscores but counts the digits alone, so a run of underscores
  // does not pass for a number. Where the underscores stand is checked later, by
  // `drop_underscores`.
  auto digit_run = [&]() {
    std::size_t start = i;
    while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
    std::size_t n = 0;
    for (std::size_t k = start; k < i; ++k) n += is_digit(body[k]) ? 1 : 0;
    return n;
  };
  mantissa_digits += digit_run();
  if (i < body.size() && body[i] == '.') {
    ++i;
    // The digits may all stand on one side of the point: "5." and ".5" pass, while "." has none
    // and fails below.
    mantissa_digits += digit_run();
  }
  if (mantissa_digits == 0) throw fail();
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    // An exponent mark must be followed by a digit, after an optional sign: "1e" and "1e+" fail.
    if (digit_run() == 0) throw fail();
  }
  std::string cleaned;
  // `i` short of the end means characters outside the grammar, as in "1.5x" or "1 2". `cleaned` is
  // filled by this same condition, so it is complete only when no exception is thrown.
  if (i != body.size() || !drop_underscores(body, cleaned)) throw fail();
  double result = parse_decimal(cleaned);
  return negative ? -result : result;
}

double to_float(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
    // A double has 53 bits of mantissa, so integers beyond 2^53 in size may be rounded to a
    // neighbour.
    case Json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return to_float(std::string_view(value.get_ref<const std::string&>()));
    default:
      throw TypeError("float() argument must be a string or a real number, not '" + type_name(value) + "'");
  }
}

// The original's round() gives an integer, which has no negative zero.
double round_half_even(double value) { return std::nearbyint(value) + 0.0; }

// Rounds to `ndigits` decimal places, or to tens, hundreds and so on when it is negative. Halves
// go to the even digit, and a result of zero keeps the sign of `value`. NaN and the infinities
// come back unchanged.
double round_to(double value, int ndigits) {
  // Beyond these the original returns the value itself, or a zero of its sign.
  constexpr int kMaxDigits = 323;
  constexpr int kMinDigits = -308;
  if (!std::isfinite(value) || ndigits > kMaxDigits) return value;
  if (ndigits < kMinDigits) return std::copysign(0.0, value);
  double result;
  if (ndigits < 0) {
    const double scale = std::pow(10.0, -ndigits);
    // With -2 the scale is 100: 1250 becomes 12.5, rounds to the even 12 and gives 1200.
    // `nearbyint` follows the current rounding mode, which is to nearest, halves to even, by
    // default.
    result = std::nearbyint(value / scale) * scale;
  } else {
    // The exact binary value printed correctly rounded, halves to even, and read back.
    char buf[700];
    // Multiplying by a power of ten would add an error of its own before the rounding. 2.675 is
    // stored slightly below that value, so two places give "2.67". The longest output has a sign,
    // 309 digits, a point and 323 places, 634 characters in all, which fits `buf`.
    const auto printed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, ndigits);
    std::string_view text(buf, static_cast<std::size_t>(printed.ptr - buf));
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    result = parse_decimal(text);
    if (negative) result = -result;
  }
  // Rounding upwards can leave the range of a double: the largest double, about 1.797e308, rounded
  // with -308 would be 2e308.
  if (std::isinf(result)) throw OverflowError("rounded value too large to represent");
  return result == 0.0 ? std::copysign(0.0, value) : result;
}

// Rounds towards minus infinity, where C++ cuts towards zero. Together with `floor_mod` it keeps a
// == q * b + r, with r zero or of the sign of `b`.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  // The one quotient that does not fit: 2^63 is one more than the largest 64-bit integer, and
  // computing it would be undefined behaviour.
  if (b == -1 && a == std::numeric_limits<std::int64_t>::min()) {
    throw OverflowError("integer division result too large for a 64-bit integer");
  }
  std::int64_t q = a / b;
  // The cut quotient is one too high only when there is a remainder and the signs differ: -7 / 2
  // gives -3 and becomes -4, while -8 / 2 stays at -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer modulo by zero");
  // The remainder by -1 is zero for every `a`; answering here avoids `a % b` for the smallest
  // integer, which is undefined because the quotient overflows.
  if (b == -1) return 0;
  std::int64_t r = a % b;
  // C++ gives the remainder the sign of `a`; adding `b` once moves it to the sign of `b`: -7 % 2
  // is -1 and becomes 1.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

namespace {

// divmod of two floats, as the original computes it.
void float_divmod(double a, double b, double& div, double& mod, const char* zero_message) {
  // Catches negative zero as well, as it equals 0.0. The message comes from the caller, so that
  // each operation names itself.
  if (b == 0.0) throw ZeroDivisionError(zero_message);
  mod = std::fmod(a, b);
  // Taking the remainder off first makes the quotient a whole number but for rounding error. For
  // 1.0 and 0.1 the remainder is just under 0.1, so the quotient is 9, not 10.
  div = (a - mod) / b;
  if (mod != 0.0) {
    // The same correction as for integers, applied to both results so that they still belong
    // together: -7.0 and 2.0 give -1 and -3 at first, then 1 and -4.
    if ((b < 0) != (mod < 0)) {
      mod += b;
      div -= 1.0;
    }
  } else {
    // A zero remainder takes the sign of the divisor: 4.0 modulo -2.0 is -0.0.
    mod = std::copysign(0.0, b);
  }
  if (div != 0.0) {
    double floordiv = std::floor(div);
    // Rounding error may leave the quotient just below the whole number that it stands for, and
    // `floor` would then land one too low; a gap above one half shows that and is undone.
    if (div - floordiv > 0.5) floordiv += 1.0;
    div = floordiv;
  } else {
    // A zero quotient takes the sign of the true one, so 0.0 divided by -3.0 gives -0.0.
    div = std::copysign(0.0, a / b);
  }
}

}  // namespace

double floor_div(double a, double b) {
  double div, mod;
  float_divmod(a, b, div, mod, "float floor division by zero");
  return div;
}

double floor_mod(double a, double b) {
  double div, mod;
  float_divmod(a, b, div, mod, "float modulo");
  return mod;
}

}  // namespace karvo::core
