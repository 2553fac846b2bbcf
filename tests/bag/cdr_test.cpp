/*
 * Checks the CDR reader from both ends: byte strings written out by hand pin the exact bytes and
 * error texts, and a round trip through the tools' CdrWriter covers the scalar types and
 * alignment. Each test opens a Reader on a payload whose first four bytes are the encapsulation
 * header, then reads values in the order they were laid down, since every read moves the position.
 * Failed reads return an empty optional and leave a message in the reader, so the failure tests
 * check both the result and the text.
 */
#include "bag/cdr.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cdr_writer.hpp"

namespace vantrel::bag::cdr {
namespace {

using Blob = std::vector<std::uint8_t>;

// Folds both outcomes of opening into one string, so a table row can expect "ok" or an exact error
// text with the same comparison.
std::string open_error(const Blob& blob) {
  auto r = Reader::open(blob);
  return r ? "ok" : r.error().text;
}

TEST(CdrReader, EncapsulationHeader) {
  struct Case {
    Blob blob;
    std::string want;
  };
  // The first two bytes form the encapsulation number, high byte first, so {0x00, 0x03} is
  // reported as 0x0003. Only 0x0000 (big-endian) and 0x0001 (little-endian) open, and a header
  // with no body after it is still valid.
  const Case cases[] = {
      {{}, "payload of 0 bytes has no encapsulation header"},
      {{0x00, 0x01, 0x00}, "payload of 3 bytes has no encapsulation header"},
      {{0x00, 0x01, 0x00, 0x00}, "ok"},
      {{0x00, 0x00, 0x00, 0x00}, "ok"},
      {{0x00, 0x03, 0x00, 0x00}, "unsupported encapsulation 0x0003 (only plain CDR is read)"},
      {{0x00, 0x07, 0x00, 0x00}, "unsupported encapsulation 0x0007 (only plain CDR is read)"},
      {{0x01, 0x01, 0x00, 0x00}, "unsupported encapsulation 0x0101 (only plain CDR is read)"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_error(c.blob), c.want);
}

// The same values written in both byte orders read back the same; alignment counts from the end
// of the header, so a u8 followed by an f64 puts 7 padding bytes between them.
TEST(CdrReader, BothByteOrdersAndAlignment) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    tools::CdrWriter w(little);
    // The order forces padding at several widths: the u16 ends at body 18, so the u32 starts at
    // 20, and the i8 at 24 pushes the i64 to 32.
    w.u8(7)
        .f64(-2.5)
        .u16(0xBEEF)
        .u32(0xDEADBEEF)
        .i8(-3)
        .i64(-9'000'000'000)
        .f32(1.25f)
        .string("frame")
        .i16(-2)
        .u64(18'000'000'000'000'000'000ull);
    const Blob blob = w.data();
    ASSERT_EQ(blob[1], little ? 0x01 : 0x00);
    // u8 at body 0, f64 padded to body 8 (blob offset 12).
    ASSERT_EQ(blob.size() > 12, true);
    auto r = Reader::open(blob).value();
    EXPECT_EQ(r.little_endian(), little);
    EXPECT_EQ(r.read_u8(), 7);
    EXPECT_EQ(r.read_f64(), -2.5);
    // Position leaves out the 4-byte header: 1 byte, 7 of padding and 8 of f64 make 16.
    EXPECT_EQ(r.position(), 16u);
    EXPECT_EQ(r.read_u16(), 0xBEEF);
    EXPECT_EQ(r.read_u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.read_i8(), -3);
    EXPECT_EQ(r.read_i64(), -9'000'000'000);
    EXPECT_EQ(r.read_f32(), 1.25f);
    EXPECT_EQ(r.read_string(), "frame");
    EXPECT_EQ(r.read_i16(), -2);
    EXPECT_EQ(r.read_u64(), 18'000'000'000'000'000'000ull);
    // Nothing left over shows that reader and writer agreed on every gap, including those after
    // the string.
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.failed());
  }
}

TEST(CdrReader, BigEndianBytesAreReadMostSignificantFirst) {
  const Blob blob = {0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
  auto r = Reader::open(blob).value();
  EXPECT_EQ(r.read_u32(), 0x01020304u);
  const Blob le = {0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
  auto l = Reader::open(le).value();
  EXPECT_EQ(l.read_u32(), 0x04030201u);
}

// Each case reads from a body and expects a value or the exact failure; nothing outside the
// blob is ever touched (the blob is sized exactly, so ASan would see an overrun).
TEST(CdrReader, TruncatedAndOverrunningLengths) {
  struct Case {
    const char* name;
    Blob body;
    std::function<bool(Reader&)> read;  // true when the read gave a value
    std::string want_failure;           // empty: must succeed
  };
  // Offsets and sizes in these messages count the header, unlike position(). In the f64 case the
  // u8 leaves offset 5, and the 7 padding bytes are what fails, with only 2 left. A sequence is
  // checked by count times element size: 2 * 4 fits the 8 bytes after the length, 3 * 4 does not.
  const Case cases[] = {
      {"u32 with three bytes left",
       {1, 2, 3},
       [](Reader& r) { return r.read_u32().has_value(); },
       "needs 4 bytes at offset 4 of a 7-byte payload"},
      {"f64 whose padding runs out",
       {1, 0, 0},
       [](Reader& r) { return r.read_u8() && r.read_f64(); },
       "needs 7 bytes at offset 5 of a 7-byte payload"},
      {"string at exactly its length",
       {4, 0, 0, 0, 'a', 'b', 'c', 0},
       [](Reader& r) { return r.read_string() == "abc"; },
       ""},
      {"string one byte short",
       {5, 0, 0, 0, 'a', 'b', 'c', 0},
       [](Reader& r) { return r.read_string().has_value(); },
       "string of 5 bytes runs past the end of a 12-byte payload"},
      {"string length near 4 GiB",
       {0xff, 0xff, 0xff, 0xff, 'a'},
       [](Reader& r) { return r.read_string().has_value(); },
       "string of 4294967295 bytes runs past the end of a 9-byte payload"},
      {"empty string of length 0",
       {0, 0, 0, 0},
       [](Reader& r) { return r.read_string() == ""; },
       ""},
      {"string without its NUL",
       {2, 0, 0, 0, 'h', 'i'},
       [](Reader& r) { return r.read_string() == "hi"; },
       ""},
      {"sequence that just fits",
       {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0},
       [](Reader& r) { return r.read_sequence_length(4) == 2u; },
       ""},
      {"sequence one element too long",
       {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0},
       [](Reader& r) { return r.read_sequence_length(4).has_value(); },
       "sequence of 3 elements runs past the end of a 16-byte payload"},
      {"bytes past the end",
       {1, 2},
       [](Reader& r) { return r.read_bytes(3).has_value(); },
       "needs 3 bytes at offset 4 of a 6-byte payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A little-endian header, so a body starting {4, 0, 0, 0} holds the length 4.
    Blob blob = {0x00, 0x01, 0x00, 0x00};
    blob.insert(blob.end(), c.body.begin(), c.body.end());
    auto r = Reader::open(blob).value();
    const bool got = c.read(r);
    // An empty want_failure also means the read must return true, so a wrong value fails here even
    // when the reader reports no error.
    EXPECT_EQ(got, c.want_failure.empty());
    EXPECT_EQ(r.failure(), c.want_failure);
  }
}

TEST(CdrReader, AFailedReaderStaysFailed) {
  const Blob blob = {0x00, 0x01, 0x00, 0x00, 9};
  auto r = Reader::open(blob).value();
  EXPECT_FALSE(r.read_u32());
  EXPECT_FALSE(r.read_u8());  // a byte is there, but the reader is already failed
  // The message is still that of the first failure; the later u8 read did not replace it.
  EXPECT_EQ(r.failure(), "needs 4 bytes at offset 4 of a 5-byte payload");
  // A failed reader reports nothing remaining, although the byte 9 was never consumed, so loops
  // driven by remaining() end.
  EXPECT_EQ(r.remaining(), 0u);
}

}  // namespace
}  // namespace vantrel::bag::cdr
