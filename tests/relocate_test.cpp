// The start's relocation (src/start/relocate.h) applied to images of the test's own: each case an
// image of words, the relocations the linker would leave for the words it names, as RELA, REL or
// packed RELR (encoded here as lld and GNU ld encode them), and the dynamic section that lists
// them. Every named word must then hold its value plus the load address, every other its own.
#include "start/relocate.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using hextext::start::Dyn;
using hextext::start::Rel;
using hextext::start::Rela;
using hextext::start::relocate;
using hextext::start::type_of;

constexpr std::uint32_t kRelative = 8;
constexpr std::uint32_t kNone = 0;
constexpr std::size_t kWords = 300;
constexpr std::size_t kWordBits = 8 * sizeof(std::uintptr_t);

// The image at its load address: its data words, then the tables the dynamic section points to,
// all at offsets from the image's start, as in a program.
struct Image {
  std::array<std::uintptr_t, kWords> words{};
  std::array<Rela, 8> rela{};
  std::array<Rel, 8> rel{};
  std::array<std::uintptr_t, 32> relr{};
  std::array<Dyn, 8> dynamic{};
};

std::uintptr_t offset_of_word(std::size_t index) { return index * sizeof(std::uintptr_t); }

std::uintptr_t info_of(std::uint32_t type) { return type; }

// RELR as the linkers pack it: an address, then bitmaps of the next kWordBits - 1 words each,
// while a bitmap reaches the next word to relocate.
std::vector<std::uintptr_t> pack(const std::set<std::size_t>& indices) {
  std::vector<std::uintptr_t> out;
  auto it = indices.begin();
  while (it != indices.end()) {
    out.push_back(offset_of_word(*it));
    std::size_t where = *it + 1;
    ++it;
    for (;;) {
      std::uintptr_t bitmap = 0;
      while (it != indices.end() && *it - where < kWordBits - 1) {
        bitmap |= std::uintptr_t{1} << (*it - where);
        ++it;
      }
      if (bitmap == 0) break;
      out.push_back((bitmap << 1) | 1);
      where += kWordBits - 1;
    }
  }
  return out;
}

enum class Form { kRela, kRel, kRelr };

struct Case {
  std::string name;
  Form form;
  std::set<std::size_t> indices;    // the words to relocate
  std::set<std::size_t> none = {};  // words named by relocations of no type, left alone
};

std::string name_of(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// GoogleTest's name for a case in its listing, in place of the structure's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Relocate : public ::testing::TestWithParam<Case> {};

TEST_P(Relocate, EveryNamedWordAndNoOther) {
  const Case& c = GetParam();
  Image image;
  for (std::size_t i = 0; i != kWords; ++i) image.words[i] = 1000 + i;
  const auto base = reinterpret_cast<std::uintptr_t>(&image);
  std::size_t tags = 0;
  auto tag = [&](std::int64_t d_tag, std::uintptr_t value) {
    image.dynamic[tags].d_tag = static_cast<decltype(Dyn{}.d_tag)>(d_tag);
    image.dynamic[tags].d_un.d_val = value;
    ++tags;
  };
  // A tag the relocation does not read, before those it does.
  tag(DT_FLAGS, DF_BIND_NOW);
  std::size_t n = 0;
  if (c.form == Form::kRela) {
    for (std::size_t i : c.indices) {
      image.rela[n++] = Rela{offset_of_word(i), info_of(kRelative),
                             static_cast<decltype(Rela{}.r_addend)>(5000 + i)};
    }
    for (std::size_t i : c.none) image.rela[n++] = Rela{offset_of_word(i), info_of(kNone), 7};
    tag(DT_RELA, offsetof(Image, rela));
    tag(DT_RELASZ, n * sizeof(Rela));
  } else if (c.form == Form::kRel) {
    for (std::size_t i : c.indices) image.rel[n++] = Rel{offset_of_word(i), info_of(kRelative)};
    for (std::size_t i : c.none) image.rel[n++] = Rel{offset_of_word(i), info_of(kNone)};
    tag(DT_REL, offsetof(Image, rel));
    tag(DT_RELSZ, n * sizeof(Rel));
  } else {
    const std::vector<std::uintptr_t> packed = pack(c.indices);
    ASSERT_LE(packed.size(), image.relr.size());
    for (std::uintptr_t e : packed) image.relr[n++] = e;
    tag(DT_RELR, offsetof(Image, relr));
    tag(DT_RELRSZ, n * sizeof(std::uintptr_t));
  }
  tag(DT_NULL, 0);

  relocate(base, image.dynamic.data(), [](std::uint32_t type) { return type == kRelative; });

  for (std::size_t i = 0; i != kWords; ++i) {
    SCOPED_TRACE("word " + std::to_string(i));
    std::uintptr_t expected = 1000 + i;
    if (c.indices.count(i) != 0) expected = base + (c.form == Form::kRela ? 5000 + i : 1000 + i);
    EXPECT_EQ(image.words[i], expected);
  }
}

// The RELR cases cross the packing's bounds: a bitmap's first word unset (its bit 1 clear), a
// run longer than one bitmap, a gap that one bitmap reaches exactly and one it does not.
INSTANTIATE_TEST_SUITE_P(
    Forms, Relocate,
    ::testing::Values(
        Case{"RelaFirstAndLast", Form::kRela, {0, 1, 2, kWords - 1}, {5, 9}},
        Case{"RelaNoneOnly", Form::kRela, {}, {3}},
        Case{"RelFirstAndLast", Form::kRel, {0, 7, kWords - 1}, {5, 9}},
        Case{"RelrOne", Form::kRelr, {4}}, Case{"RelrRun", Form::kRelr, {10, 11, 12}},
        Case{"RelrBitmapFirstWordUnset", Form::kRelr, {20, 22, 23, 40}},
        Case{"RelrRunPastOneBitmap", Form::kRelr,
             [] {
               std::set<std::size_t> s;
               for (std::size_t i = 50; i != 50 + 2 * kWordBits + 3; ++i) s.insert(i);
               return s;
             }()},
        Case{"RelrGapOneBitmapReaches", Form::kRelr, {0, kWordBits - 1}},
        Case{"RelrGapPastOneBitmap", Form::kRelr, {0, kWordBits, kWordBits + 2, kWords - 1}},
        Case{"RelrTwoBitmapsThenAddress",
             Form::kRelr,
             {100, 101 + kWordBits, 102 + kWordBits, 103 + 2 * kWordBits, 280}}),
    name_of);

TEST(RelocationType, LowBitsByTheFileWidth) {
  EXPECT_EQ(type_of(0x0000000500000008, true), 8U);
  EXPECT_EQ(type_of(0x00000005ffffffff, true), 0xffffffffU);
  EXPECT_EQ(type_of(0x00000517, false), 0x17U);
  EXPECT_EQ(type_of(0x000005ff, false), 0xffU);
}

}  // namespace
