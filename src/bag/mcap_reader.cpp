/*
 * Reads an MCAP recording from a file or from memory and hands its channels and messages to the
 * caller's visitors. Opening checks the leading magic and header, then the footer and summary,
 * which may list where the chunks lie. After that, read_messages either visits the listed chunks
 * or walks the data section record by record; both paths end in read_chunk and handle_record,
 * which share the channel table, the damage report and the hard-failure flag. When salvaging, a
 * damaged piece is noted and reading goes on where it can, while a hard failure (a refusing
 * visitor or an absurd size claim) stops it at once.
 */
#include "bag/mcap_reader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "bag/compression.hpp"
#include "core/text.hpp"

namespace vantrel::bag::mcap {
namespace {

using core::Error;
using core::Status;

constexpr std::string_view k_magic{"\x89MCAP0\r\n", 8};
constexpr std::uint64_t k_record_header_bytes = 9;  // opcode + 64-bit length
// The 20 body bytes are two 8-byte offsets and a 4-byte CRC, so the whole footer takes 29 bytes
// and is found by counting back from the file's end.
constexpr std::uint64_t k_footer_record_bytes = k_record_header_bytes + 20;
// Skipped records are still read (the data section's CRC covers them), a block at a time.
constexpr std::uint64_t k_skip_block_bytes = 1 << 20;
// No record, chunk or decompressed chunk of a real recording comes near these; a file claiming
// more is hostile or damaged, and is refused before anything is allocated for the claim.
constexpr std::uint64_t k_max_record_bytes = std::uint64_t{4} << 30;
constexpr std::uint64_t k_max_compression_ratio = 1000;
// Small chunks of a still scene (a black camera frame) compress beyond that ratio and are harmless.
constexpr std::uint64_t k_ratio_checked_above = std::uint64_t{16} << 20;

// Unscoped, so the values compare directly with the raw opcode byte. Record types without a name
// here are passed over rather than refused, except that salvaging stops at an opcode known_opcode
// rejects.
enum Opcode : std::uint8_t {
  k_header = 0x01,
  k_footer = 0x02,
  k_schema = 0x03,
  k_channel = 0x04,
  k_message = 0x05,
  k_chunk = 0x06,
  k_chunk_index = 0x08,
  k_statistics = 0x0B,
  k_data_end = 0x0F,
};

// The record opcodes the format defines, and those it leaves to private records (0x80 and up).
// 0x00 is reserved: a run of zero bytes is what a file preallocated and then cut short by a power
// loss often ends with.
bool known_opcode(std::uint8_t opcode) {
  return (opcode >= k_header && opcode <= k_data_end) || opcode >= 0x80;
}

// Little-endian fields of one record body, with every read checked against the body's end.
class Cursor {
 public:
  // Keeps a view only, so the bytes must outlive the cursor and whatever views it returns. pos_
  // never passes the end, which is why size minus pos_ cannot wrap.
  explicit Cursor(std::string_view bytes) : b_(bytes) {}

  // Builds the value byte by byte, so the host's byte order does not matter: the bytes 34 12 read
  // as a 16-bit field give 0x1234. On failure `out` keeps its former value.
  template <typename T>
  bool uint(T& out) {
    if (b_.size() - pos_ < sizeof(T)) return fail();
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b_[pos_ + i])) << (8 * i);
    }
    pos_ += sizeof(T);
    out = static_cast<T>(v);
    return true;
  }
  // A byte string whose length is a 32-bit (strings, schema data) or 64-bit (chunk records)
  // prefix.
  template <typename Len>
  bool prefixed(std::string_view& out) {
    Len n = 0;
    if (!uint(n)) return false;
    // Compares the length with what is left instead of adding it to pos_, since a 64-bit length
    // near the maximum would overflow the sum and pass.
    if (static_cast<std::uint64_t>(b_.size() - pos_) < static_cast<std::uint64_t>(n)) {
      return fail();
    }
    out = b_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  bool string(std::string& out) {
    std::string_view v;
    if (!prefixed<std::uint32_t>(v)) return false;
    out.assign(v);
    return true;
  }
  // Takes whatever remains, possibly nothing, and cannot fail. It suits a last field that has no
  // length prefix, such as a message's payload.
  std::string_view rest() {
    std::string_view r = b_.substr(pos_);
    pos_ = b_.size();
    return r;
  }

 private:
  // Moves to the end, so that after one failed read the following field reads fail too. A chain of
  // reads joined by || can therefore be judged as a whole.
  bool fail() {
    pos_ = b_.size();
    return false;
  }
  std::string_view b_;
  std::size_t pos_ = 0;
};

// Does no bounds check: the caller must already know that eight bytes exist from `at` on. The
// callers here use it on record headers and footers they have read whole.
std::uint64_t read_u64_le(std::string_view b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  }
  return v;
}

Error malformed(std::string_view record, std::uint64_t at) {
  return Error{fmt::format("MCAP {} record at byte {} is malformed", record, at)};
}

// On false the schema may be half filled, so callers drop it. Bytes left after the last field are
// ignored, which lets a longer record body still parse.
bool parse_schema(std::string_view body, Schema& s) {
  Cursor c(body);
  std::string_view data;
  if (!c.uint(s.id) || !c.string(s.name) || !c.string(s.encoding) ||
      !c.prefixed<std::uint32_t>(data)) {
    return false;
  }
  s.data.assign(data);
  return true;
}

// The metadata map is one length-prefixed block of key and value strings, cut into pairs after the
// fixed fields. Pairs keep their file order and repeated keys are all kept; an empty block gives
// no metadata.
bool parse_channel(std::string_view body, Channel& ch) {
  Cursor c(body);
  std::string_view map;
  if (!c.uint(ch.id) || !c.uint(ch.schema_id) || !c.string(ch.topic) ||
      !c.string(ch.message_encoding) || !c.prefixed<std::uint32_t>(map)) {
    return false;
  }
  std::size_t consumed = 0;
  while (consumed < map.size()) {
    Cursor e(map.substr(consumed));
    std::string key, value;
    if (!e.string(key) || !e.string(value)) return false;
    // Each string carries a 4-byte length, hence the 8. The pair "a" and "bc" takes 8 + 1 + 2 = 11
    // bytes, and the next pair starts right there.
    consumed += 8 + key.size() + value.size();
    ch.metadata.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

bool parse_statistics(std::string_view body, Statistics& s) {
  Cursor c(body);
  std::string_view counts;
  if (!c.uint(s.message_count) || !c.uint(s.schema_count) || !c.uint(s.channel_count) ||
      !c.uint(s.attachment_count) || !c.uint(s.metadata_count) || !c.uint(s.chunk_count) ||
      !c.uint(s.message_start_time) || !c.uint(s.message_end_time) ||
      !c.prefixed<std::uint32_t>(counts)) {
    return false;
  }
  // An entry is a 2-byte channel id and an 8-byte count. A block of 30 bytes holds three entries,
  // while one of 25 is refused. This check is also why the two reads in the loop need no test of
  // their own.
  if (counts.size() % 10 != 0) return false;
  Cursor e(counts);
  for (std::size_t i = 0; i < counts.size() / 10; ++i) {
    std::uint16_t channel = 0;
    std::uint64_t count = 0;
    e.uint(channel);
    e.uint(count);
    // If a channel is listed twice, the later count replaces the earlier one.
    s.channel_message_counts[channel] = count;
  }
  return true;
}

// Slicing-by-8 tables: table[k][b] is the CRC of byte b followed by k zero bytes, so eight
// input bytes are folded in with eight lookups instead of eight dependent steps.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
// The first table is the usual bitwise CRC-32 with the reflected polynomial. Every further table
// advances the one before it by one zero byte. Being constexpr, the tables are ready before any
// code runs.
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}
constexpr CrcTables k_crc = make_crc_tables();

}  // namespace

// The inversion on entry undoes the one on exit, so a checksum can be carried on piece by piece:
// crc32(b, crc32(a)) equals the CRC of a followed by b. read_linear depends on this. Empty input
// returns `crc` unchanged.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) {
  crc = ~crc;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    // The running CRC is mixed into the first four bytes only. They are assembled by shifts, so
    // the result is the same on hosts of either byte order.
    const std::uint32_t lo = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                    std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    // The first byte has seven more after it in the block and so uses table 7; the last has none
    // and uses table 0.
    crc = k_crc[7][lo & 0xFF] ^ k_crc[6][(lo >> 8) & 0xFF] ^ k_crc[5][(lo >> 16) & 0xFF] ^
          k_crc[4][lo >> 24] ^ k_crc[3][p[4]] ^ k_crc[2][p[5]] ^ k_crc[1][p[6]] ^ k_crc[0][p[7]];
  }
  // Finishes the up to seven bytes that do not fill a block: 19 bytes take two rounds above and
  // three steps here.
  for (; n > 0; --n, ++p) crc = k_crc[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The file's bytes: read with pread from an open file, or from memory.
struct Reader::Source {
  // A negative descriptor means the bytes are in `memory`. The source owns an open descriptor and
  // closes it when destroyed.
  int fd = -1;
  std::string memory;
  std::uint64_t size = 0;

  ~Source() {
    if (fd >= 0) ::close(fd);
  }

  // Exactly `n` bytes at `offset` into `out`.
  Status read(std::uint64_t offset, std::uint64_t n, std::string& out) const {
    // Written as two comparisons because offset + n could overflow for a damaged length. It also
    // comes before the resize below, so no more memory is asked for than the file has bytes.
    if (offset > size || n > size - offset) {
      return Error{fmt::format("MCAP file ends at byte {} inside a record", size)};
    }
    if (fd < 0) {
      out.assign(memory, static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
      return core::ok();
    }
    out.resize(static_cast<std::size_t>(n));
    std::size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop goes on from what has arrived. A
    // signal merely repeats the call. Zero bytes inside the size recorded at opening means the
    // file has become shorter since, and without that test the loop would never end.
    while (done < n) {
      const ssize_t got = ::pread(fd, out.data() + done, static_cast<std::size_t>(n) - done,
                                  static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Error{fmt::format("cannot read MCAP file: {}", std::strerror(errno))};
      if (got == 0) return Error{"MCAP file shrank while it was being read"};
      done += static_cast<std::size_t>(got);
    }
    return core::ok();
  }
};

// The constructor, move constructor and destructor are defined below Source because deleting
// through the unique_ptr needs the complete type.
Reader::Reader(std::unique_ptr<Source> source) : source_(std::move(source)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader::~Reader() = default;

// salvage_ has to be set before the first read, since read_start_and_end uses it to decide whether
// a lost end is an error.
core::Result<Reader> Reader::start(std::unique_ptr<Source> source, bool salvage) {
  Reader reader(std::move(source));
  reader.salvage_ = salvage;
  auto status = reader.read_start_and_end();
  if (!status) return status.error();
  return reader;
}

// The descriptor is handed to the Source at once, so every early return closes it. The size is
// taken here and stays fixed: bytes appended to the file later are not read.
core::Result<Reader> Reader::open(const std::string& path, bool salvage) {
  auto source = std::make_unique<Source>();
  source->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source->fd < 0) {
    return Error{fmt::format("cannot open {}: {}", path, std::strerror(errno))};
  }
  struct stat st {};
  if (::fstat(source->fd, &st) != 0) {
    return Error{fmt::format("cannot open {}: {}", path, std::strerror(errno))};
  }
  if (!S_ISREG(st.st_mode)) return Error{fmt::format("{} is not a regular file", path)};
  source->size = static_cast<std::uint64_t>(st.st_size);
  return start(std::move(source), salvage);
}

core::Result<Reader> Reader::from_bytes(std::string bytes, bool salvage) {
  auto source = std::make_unique<Source>();
  // The size must be taken before the string is moved from on the next line.
  source->size = bytes.size();
  source->memory = std::move(bytes);
  return start(std::move(source), salvage);
}

// Returns null for an unknown id, and for id 0 as well, because add_schema never stores that one.
const Schema* Reader::schema(std::uint16_t id) const {
  const auto it = schemas_.find(id);
  return it == schemas_.end() ? nullptr : &it->second;
}

// Checks the file's start strictly, salvaging or not: without the magic and a whole header record
// nothing is read. Only a failure of read_end is forgiven when salvaging, and its reason is kept
// for the later damage report.
Status Reader::read_start_and_end() {
  const Source& src = *source_;
  std::string buf;
  if (src.size < k_magic.size()) return Error{"not an MCAP file: it is shorter than the magic"};
  if (auto s = src.read(0, k_magic.size(), buf); !s) return s;
  if (buf != k_magic) return Error{"not an MCAP file: it does not start with the MCAP magic"};

  // The header record comes right after the magic.
  const std::uint64_t min_size =
      k_magic.size() + k_record_header_bytes + k_footer_record_bytes + k_magic.size();
  const std::uint64_t header_start = k_magic.size() + k_record_header_bytes;
  // Salvaging needs only the header; the end may be lost.
  if (src.size < (salvage_ ? header_start : min_size)) {
    return Error{"MCAP file is truncated: it has no footer"};
  }
  if (auto s = src.read(k_magic.size(), k_record_header_bytes, buf); !s) return s;
  if (static_cast<std::uint8_t>(buf[0]) != k_header) {
    return Error{"MCAP file does not begin with a header record"};
  }
  const std::uint64_t header_len = read_u64_le(buf, 1);
  // Normally the header must leave room for the 29-byte footer and the 8-byte closing magic. A
  // file of 1000 bytes gives the limit 963, and so at most 946 bytes of header body after byte 17.
  // A salvaged file too short to have an end may use all its bytes.
  const std::uint64_t header_end_limit =
      src.size < min_size ? src.size : src.size - k_footer_record_bytes - k_magic.size();
  if (header_len > header_end_limit - header_start) {
    return Error{"MCAP header record at byte 8 is longer than the file"};
  }
  if (auto s = src.read(header_start, header_len, buf); !s) return s;
  Cursor header(buf);
  if (!header.string(profile_) || !header.string(library_)) return malformed("header", 8);
  const std::uint64_t data_start = header_start + header_len;
  // Must be set before read_end, because read_summary checks chunk positions against it.
  data_start_ = data_start;
  auto end = read_end(data_start);
  if (end || !salvage_) return end;
  // The end is lost: read the data section linearly up to where the file stops being whole.
  end_lost_ = true;
  end_error_ = end.error().text;
  // read_end may have failed halfway, so the data section is stretched to the whole file, and the
  // counts, chunk positions and channels taken from the summary are dropped; none of them may
  // steer the linear read.
  data_end_ = src.size;
  statistics_.reset();
  chunk_offsets_.clear();
  summary_channels_.clear();
  return core::ok();
}

// Works backwards from the file's end: closing magic, then the footer of fixed size, then the
// summary the footer points to. It also settles data_end_, which bounds the later reads.
Status Reader::read_end(std::uint64_t data_start) {
  const Source& src = *source_;
  std::string buf;
  const std::uint64_t min_size =
      k_magic.size() + k_record_header_bytes + k_footer_record_bytes + k_magic.size();
  if (src.size < min_size || src.size - k_footer_record_bytes - k_magic.size() < data_start) {
    return Error{"MCAP file is truncated: it has no footer"};
  }
  // The footer is the last record, followed by the magic again.
  if (auto s = src.read(src.size - k_magic.size(), k_magic.size(), buf); !s) return s;
  if (buf != k_magic) {
    return Error{"MCAP file is truncated: it does not end with the MCAP magic"};
  }
  const std::uint64_t footer_at = src.size - k_magic.size() - k_footer_record_bytes;
  if (auto s = src.read(footer_at, k_footer_record_bytes, buf); !s) return s;
  if (static_cast<std::uint8_t>(buf[0]) != k_footer || read_u64_le(buf, 1) != 20) {
    return Error{fmt::format("MCAP footer record at byte {} is malformed", footer_at)};
  }
  // The footer's fields lie behind its 9-byte record header: summary start at 9, summary offset
  // start at 17 and CRC at 25.
  const std::uint64_t summary_start = read_u64_le(buf, 9);
  const std::uint64_t summary_offset_start = read_u64_le(buf, 17);
  std::uint32_t summary_crc = 0;
  for (int i = 0; i < 4; ++i) {
    summary_crc |= static_cast<std::uint32_t>(static_cast<unsigned char>(buf[25 + i])) << (8 * i);
  }

  data_end_ = footer_at;
  // A summary start of 0 means there is no summary, and the data section then runs up to the
  // footer. The offset section belongs to the summary, so it may neither begin before it nor exist
  // without it.
  if (summary_start != 0) {
    if (summary_start < data_start || summary_start > footer_at ||
        (summary_offset_start != 0 &&
         (summary_offset_start < summary_start || summary_offset_start > footer_at))) {
      return Error{fmt::format("MCAP footer at byte {} points outside the file", footer_at)};
    }
    data_end_ = summary_start;
  } else if (summary_offset_start != 0) {
    return Error{fmt::format("MCAP footer at byte {} points outside the file", footer_at)};
  }
  return read_summary(summary_start, summary_offset_start, summary_crc);
}

Status Reader::read_summary(std::uint64_t summary_start, std::uint64_t summary_offset_start,
                            std::uint32_t summary_crc) {
  const std::uint64_t footer_at = source_->size - k_magic.size() - k_footer_record_bytes;
  // Without a summary the CRC covers just the first 25 bytes of the footer: its 9-byte header and
  // the two 8-byte offsets.
  const std::uint64_t crc_from = summary_start != 0 ? summary_start : footer_at;
  // The CRC runs from the summary's start through the footer's summary_offset_start field.
  std::string bytes;
  // One read serves both the CRC and the parsing. With a summary at 1000 and the footer at 1500 it
  // fetches 525 bytes, of which at most the first 500 are parsed.
  if (auto s = source_->read(crc_from, footer_at + 25 - crc_from, bytes); !s) return s;
  // A stored CRC of 0 means the writer computed none, so there is nothing to compare.
  if (summary_crc != 0 && crc32(bytes) != summary_crc) {
    return Error{"MCAP summary section fails its CRC check"};
  }
  if (summary_start == 0) return core::ok();

  // The summary offset section, when present, is covered by the CRC but not parsed; the records
  // end where it begins.
  const std::uint64_t summary_end = summary_offset_start != 0 ? summary_offset_start : footer_at;
  const std::string_view summary(bytes.data(),
                                 static_cast<std::size_t>(summary_end - summary_start));
  std::size_t pos = 0;
  while (pos < summary.size()) {
    const std::uint64_t at = summary_start + pos;
    if (summary.size() - pos < k_record_header_bytes) {
      return Error{fmt::format("MCAP summary record at byte {} is cut short", at)};
    }
    const auto opcode = static_cast<std::uint8_t>(summary[pos]);
    const std::uint64_t len = read_u64_le(summary, pos + 1);
    // The check above ensures that the header fits, so this subtraction cannot wrap. Passing both,
    // the body lies wholly inside the summary.
    if (len > summary.size() - pos - k_record_header_bytes) {
      return Error{fmt::format("MCAP record at byte {} is longer than the summary section", at)};
    }
    const std::string_view body = summary.substr(pos + k_record_header_bytes, len);
    pos += k_record_header_bytes + static_cast<std::size_t>(len);
    switch (opcode) {
      case k_schema: {
        Schema schema;
        if (!parse_schema(body, schema)) return malformed("schema", at);
        if (auto s = add_schema(std::move(schema)); !s) return s;
        break;
      }
      case k_channel: {
        Channel channel;
        if (!parse_channel(body, channel)) return malformed("channel", at);
        // Held back instead of added, because no visitor exists yet while opening. read_messages
        // announces these channels, or handle_record looks them up when a message needs one.
        summary_channels_.push_back(std::move(channel));
        break;
      }
      case k_chunk_index: {
        Cursor c(body);
        std::uint64_t start_time = 0, end_time = 0, chunk_at = 0, chunk_len = 0;
        if (!c.uint(start_time) || !c.uint(end_time) || !c.uint(chunk_at) || !c.uint(chunk_len)) {
          return malformed("chunk index", at);
        }
        // Each bound is tested so that the later subtraction cannot wrap. The minimum of 9 bytes
        // matters to read_indexed, which subtracts the record header from this length.
        if (chunk_at < data_start_ || chunk_at > data_end_ || chunk_len > data_end_ - chunk_at ||
            chunk_len < k_record_header_bytes) {
          return Error{
              fmt::format("MCAP chunk index at byte {} points outside the data section", at)};
        }
        chunk_offsets_.emplace_back(chunk_at, chunk_len);
        break;
      }
      case k_statistics: {
        Statistics stats;
        if (!parse_statistics(body, stats)) return malformed("statistics", at);
        statistics_ = std::move(stats);
        break;
      }
      default:
        break;  // indexes of attachments and metadata, and future records
    }
  }
  return core::ok();
}

Status Reader::add_schema(Schema schema) {
  if (schema.id == 0) return core::ok();  // id 0 means "no schema" and is never defined
  if (!core::is_valid_utf8(schema.name)) {
    return Error{fmt::format("MCAP schema {} has a name that is not valid UTF-8", schema.id)};
  }
  // The first definition of an id stays; a repetition, even a differing one, is ignored.
  schemas_.try_emplace(schema.id, std::move(schema));
  return core::ok();
}

// The first definition of an id wins, and the visitor hears of a channel once, before any of its
// messages. Channels stay known after a read, so a second read_messages does not announce them
// again.
Status Reader::add_channel(Channel channel, const ChannelVisitor& on_channel) {
  if (channels_.count(channel.id) != 0) return core::ok();  // repeated in chunks and summary
  if (!core::is_valid_utf8(channel.topic) || !core::is_valid_utf8(channel.message_encoding)) {
    return Error{
        fmt::format("MCAP channel {} has a topic or encoding that is not valid UTF-8", channel.id)};
  }
  const auto it = channels_.emplace(channel.id, std::move(channel)).first;
  if (!on_channel) return core::ok();
  auto s = on_channel(it->second);
  // A visitor's refusal is not damage in the file. The flag keeps salvage from recording it as
  // such and reading on.
  if (!s) hard_failure_ = true;
  return s;
}

// Position and reason are those of the first damage; later ones only add to the byte count and may
// set rest_of_file. Losing 100 bytes at 500 and then 50 at 900 reports byte 500 with 150 lost.
// read_messages fills in the message count at the end.
void Reader::note_damage(std::uint64_t at, std::uint64_t lost, bool rest_of_file,
                         std::string reason) {
  if (!damage_) {
    damage_ = Damage{at, 0, lost, rest_of_file, std::move(reason)};
    return;
  }
  damage_->lost_bytes += lost;
  damage_->rest_of_file = damage_->rest_of_file || rest_of_file;
}

// Tells whether a damaged record's length can be believed: if it leads to the end of the data
// section or to a plausible record header, the length was probably sound and reading can resume
// there. A failed read counts as no.
bool Reader::recognisable_record(std::uint64_t at) const {
  if (at == data_end_) return true;
  std::string head;
  if (at > data_end_ || data_end_ - at < k_record_header_bytes) return false;
  if (!source_->read(at, k_record_header_bytes, head)) return false;
  return known_opcode(static_cast<std::uint8_t>(head[0])) &&
         read_u64_le(head, 1) <= source_->size - at - k_record_header_bytes;
}

// Steps from header to header without reading bodies and returns where the first record that is
// not whole begins, or the file's size if nothing is wrong. `from` must not lie beyond the size,
// or the subtraction would wrap.
std::uint64_t Reader::find_unreadable_tail(std::uint64_t from) const {
  const std::uint64_t size = source_->size;
  std::string head;
  std::uint64_t at = from;
  while (size - at >= k_record_header_bytes) {
    if (!source_->read(at, k_record_header_bytes, head)) break;
    const std::uint64_t len = read_u64_le(head, 1);
    if (!known_opcode(static_cast<std::uint8_t>(head[0])) ||
        len > size - at - k_record_header_bytes) {
      break;
    }
    at += k_record_header_bytes + len;
  }
  // The closing magic after the footer is no damage.
  if (size - at == k_magic.size() && source_->read(at, k_magic.size(), head) && head == k_magic) {
    return size;
  }
  return at;
}

// Resets the failure flag and the damage report, so each call tells of its own run only. When
// salvaging, ok may still come with damage: the caller has to look at both. Messages arrive in the
// order they are stored, which need not be time order.
Status Reader::read_messages(const ChannelVisitor& on_channel, const MessageVisitor& on_message) {
  std::uint64_t messages_seen = 0;
  hard_failure_ = false;
  damage_.reset();
  if (!indexed()) {
    auto s = read_linear(on_channel, on_message, messages_seen);
    if (damage_) damage_->messages = messages_seen;
    return s;
  }

  // Sorting makes the visitor see the summary's channels by ascending id, whatever order they were
  // written in.
  std::sort(summary_channels_.begin(), summary_channels_.end(),
            [](const Channel& a, const Channel& b) { return a.id < b.id; });
  for (Channel& channel : summary_channels_) {
    if (auto s = add_channel(std::move(channel), on_channel); !s) return s;
  }
  // The entries have been moved from, so they must not be found by the lookup in handle_record.
  summary_channels_.clear();
  if (auto s = read_indexed(on_channel, on_message, messages_seen); !s) return s;
  // With damage the count is bound to differ from the summary's, so the comparison below is
  // skipped.
  if (damage_) {
    damage_->messages = messages_seen;
    return core::ok();
  }
  // Messages outside the indexed chunks would be missed; the writer's own count tells.
  if (statistics_ && statistics_->message_count != messages_seen) {
    return Error{fmt::format("MCAP summary counts {} messages, but its indexed chunks hold {}",
                             statistics_->message_count, messages_seen)};
  }
  return core::ok();
}

Status Reader::read_indexed(const ChannelVisitor& on_channel, const MessageVisitor& on_message,
                            std::uint64_t& messages_seen) {
  // Orders the chunks as they lie in the file. Comparing each with the end of the one before is
  // then enough to find an overlap: (100, 50) followed by (140, 60) is refused, and so is a chunk
  // listed twice, whose messages would be delivered twice.
  std::sort(chunk_offsets_.begin(), chunk_offsets_.end());
  std::string record;
  std::uint64_t previous_end = 0;
  for (const auto& [at, length] : chunk_offsets_) {
    if (at < previous_end) {
      return Error{fmt::format("MCAP chunk indexes overlap at byte {}", at)};
    }
    previous_end = at + length;
    if (length - k_record_header_bytes > k_max_record_bytes) {
      hard_failure_ = true;
      return Error{
          fmt::format("MCAP chunk at byte {} claims {} bytes, more than the 4 GiB a "
                      "record may hold",
                      at, length - k_record_header_bytes)};
    }
    if (auto s = source_->read(at, length, record); !s) return s;
    // The index and the record must agree on the length before the body is trusted to be a chunk;
    // the position alone might hit the middle of other data.
    if (static_cast<std::uint8_t>(record[0]) != k_chunk ||
        read_u64_le(record, 1) != length - k_record_header_bytes) {
      auto error = fmt::format(
          "MCAP chunk index points at byte {}, where no chunk of its length starts", at);
      if (!salvage_) return Error{error};
      note_damage(at, length, false, error);
      continue;
    }
    const std::string_view body = std::string_view(record).substr(k_record_header_bytes);
    if (auto s = read_chunk(body, at, on_channel, on_message, messages_seen); !s) {
      if (!salvage_ || hard_failure_) return s;
      // The index gives every chunk's place: the next one is found whatever this one holds.
      note_damage(at, length, false, s.error().text);
    }
  }
  return core::ok();
}

// Walks the data section from the header on, keeping a running CRC of every byte it passes. It
// ends at the Data End record, at data_end_, or, when salvaging, where the next record can no
// longer be found.
Status Reader::read_linear(const ChannelVisitor& on_channel, const MessageVisitor& on_message,
                           std::uint64_t& messages_seen) {
  std::string record;
  // The data section's CRC covers everything from the file's first byte to the Data End record.
  if (auto s = source_->read(0, data_start_, record); !s) return s;
  std::uint32_t crc = crc32(record);
  std::uint64_t at = data_start_;
  // Salvaging: everything from `at` on is lost.
  const auto lose_the_rest = [&](std::uint64_t at, std::string reason) {
    note_damage(at, source_->size - at, true, std::move(reason));
    return core::ok();
  };
  while (at < data_end_) {
    if (data_end_ - at < k_record_header_bytes) {
      auto error = fmt::format("MCAP record at byte {} is cut short", at);
      if (salvage_) return lose_the_rest(at, error);
      return Error{error};
    }
    if (auto s = source_->read(at, k_record_header_bytes, record); !s) return s;
    const auto opcode = static_cast<std::uint8_t>(record[0]);
    const std::uint64_t len = read_u64_le(record, 1);
    // Nine zero bytes would otherwise pass as a record of opcode 0 and length 0, and the loop
    // would walk through a zero-filled end as if it were sound. Without salvaging, unknown opcodes
    // are skipped like other unneeded records.
    if (salvage_ && !known_opcode(opcode)) {
      return lose_the_rest(at, fmt::format("MCAP record at byte {} has no known opcode", at));
    }
    // Comes before the comparison with the data section, so an absurd length is a hard failure
    // even when salvaging and is not mistaken for a file cut short.
    if (len > k_max_record_bytes) {
      hard_failure_ = true;
      return Error{
          fmt::format("MCAP record at byte {} claims {} bytes, more than the 4 GiB a record may "
                      "hold",
                      at, len)};
    }
    if (len > data_end_ - at - k_record_header_bytes) {
      auto error = fmt::format("MCAP record at byte {} is longer than the data section", at);
      if (!salvage_) return Error{error};
      if (opcode == k_chunk) {
        // A chunk the file ends inside (a recording cut by a power loss): its whole records
        // before the cut are still messages.
        const std::uint64_t body_at = at + k_record_header_bytes;
        if (auto s = source_->read(body_at, data_end_ - body_at, record); !s) return s;
        // An ordinary error is expected here, since a cut chunk always ends in one, and the loss
        // is recorded below anyway. Only a hard failure is passed on.
        if (auto s = read_chunk(record, at, on_channel, on_message, messages_seen, true);
            !s && hard_failure_) {
          return s;
        }
      }
      return lose_the_rest(at, error);
    }
    const std::uint64_t body_at = at + k_record_header_bytes;
    // Handled before the CRC is updated because the Data End record itself is not part of what its
    // checksum covers.
    if (opcode == k_data_end) {
      if (auto s = source_->read(body_at, len, record); !s) return s;
      Cursor c(record);
      std::uint32_t stored = 0;
      if (!c.uint(stored)) return malformed("data end", at);
      // A skipped chunk fails the CRC too; it is already reported.
      if (stored != 0 && stored != crc && !damage_) {
        return Error{"MCAP data section fails its CRC check"};
      }
      if (end_lost_) {
        // The summary after the data section was cut short: say where it stops being whole.
        const std::uint64_t tail = find_unreadable_tail(body_at + len);
        note_damage(tail, source_->size - tail, true, end_error_);
      }
      return core::ok();
    }
    // Must come before the body is read, which reuses `record` and overwrites these nine header
    // bytes.
    crc = crc32(std::string_view(record.data(), k_record_header_bytes), crc);
    if (opcode == k_schema || opcode == k_channel || opcode == k_message || opcode == k_chunk) {
      if (auto s = source_->read(body_at, len, record); !s) return s;
      crc = crc32(record, crc);
      if (auto s = handle_record(opcode, record, at, on_channel, on_message, messages_seen, false);
          !s) {
        if (!salvage_ || hard_failure_) return s;
        // A damaged record is passed over when the one after it can be read.
        if (!recognisable_record(body_at + len)) return lose_the_rest(at, s.error().text);
        note_damage(at, k_record_header_bytes + len, false, s.error().text);
      }
    } else {
      // Needs only one block of memory however long the record is: 2.5 MiB are read as 1, 1 and
      // 0.5 MiB.
      for (std::uint64_t done = 0; done < len;) {
        const std::uint64_t n = std::min(k_skip_block_bytes, len - done);
        if (auto s = source_->read(body_at + done, n, record); !s) return s;
        crc = crc32(record, crc);
        done += n;
      }
    }
    at = body_at + len;
  }
  // A file cut short right after a whole record has lost its end (at least its Data End record).
  if (end_lost_) note_damage(source_->size, 0, true, end_error_);
  return core::ok();
}

// Serves top-level records and those inside chunks alike. For the latter `at` is the chunk's
// position in the file, so error messages name the chunk and not the inner record.
Status Reader::handle_record(std::uint8_t opcode, std::string_view body, std::uint64_t at,
                             const ChannelVisitor& on_channel, const MessageVisitor& on_message,
                             std::uint64_t& messages_seen, bool inside_chunk) {
  switch (opcode) {
    case k_schema: {
      Schema schema;
      if (!parse_schema(body, schema)) return malformed("schema", at);
      return add_schema(std::move(schema));
    }
    case k_channel: {
      Channel channel;
      if (!parse_channel(body, channel)) return malformed("channel", at);
      return add_channel(std::move(channel), on_channel);
    }
    case k_message: {
      // The fixed fields take 2 + 4 + 8 + 8 = 22 bytes; all that follows is the payload, which may
      // be empty.
      Cursor c(body);
      std::uint16_t channel_id = 0;
      std::uint32_t sequence = 0;
      std::uint64_t log_time = 0, publish_time = 0;
      if (!c.uint(channel_id) || !c.uint(sequence) || !c.uint(log_time) || !c.uint(publish_time)) {
        return malformed("message", at);
      }
      auto it = channels_.find(channel_id);
      if (it == channels_.end()) {
        // A writer may define a channel in the summary only; take it from there.
        const auto listed = std::find_if(summary_channels_.begin(), summary_channels_.end(),
                                         [&](const Channel& c) { return c.id == channel_id; });
        if (listed != summary_channels_.end()) {
          // Passes a copy, so the list stays intact for later lookups. add_channel announces the
          // channel before its first message goes out.
          if (auto s = add_channel(*listed, on_channel); !s) return s;
          it = channels_.find(channel_id);
        }
      }
      if (it == channels_.end()) {
        // The channel was defined in a damaged piece that was skipped: the message is lost too.
        if (salvage_ && damage_) return core::ok();
        return Error{
            fmt::format("MCAP message at byte {} uses channel {}, which is not defined "
                        "before it",
                        at, channel_id)};
      }
      ++messages_seen;
      if (!on_message) return core::ok();
      // The payload is a view into the record or chunk buffer, which later reads overwrite, so a
      // visitor that needs the bytes after returning must copy them.
      auto s = on_message(MessageView{it->second, sequence, static_cast<std::int64_t>(log_time),
                                      static_cast<std::int64_t>(publish_time), c.rest()});
      if (!s) hard_failure_ = true;
      return s;
    }
    case k_chunk:
      // An inner chunk would be decompressed into chunk_buffer_ while the outer chunk's records
      // are still being read from it. Refusing it also bounds the recursion.
      if (inside_chunk) return Error{fmt::format("MCAP chunk at byte {} is nested", at)};
      return read_chunk(body, at, on_channel, on_message, messages_seen);
    default:
      return core::ok();  // attachments, metadata, indexes: not needed for messages
  }
}

// Gets the chunk's records, decompressing them if needed, and passes each to handle_record. Sizes
// and CRC are checked before the first record goes out, so a whole chunk that fails them delivers
// nothing. With `cut_short` the body ends early, and the result is an error even if the records
// before the cut were delivered.
Status Reader::read_chunk(std::string_view body, std::uint64_t at, const ChannelVisitor& on_channel,
                          const MessageVisitor& on_message, std::uint64_t& messages_seen,
                          bool cut_short) {
  Cursor c(body);
  std::uint64_t start_time = 0, end_time = 0, uncompressed_size = 0, compressed_size = 0;
  std::uint32_t uncompressed_crc = 0;
  std::string compression;
  std::string_view compressed;
  if (!c.uint(start_time) || !c.uint(end_time) || !c.uint(uncompressed_size) ||
      !c.uint(uncompressed_crc) || !c.string(compression)) {
    return malformed("chunk", at);
  }
  if (cut_short) {
    // The length is read as a plain number, because prefixed() would refuse one that reaches past
    // the cut. The data is then whatever is there, up to that length.
    if (!c.uint(compressed_size)) return malformed("chunk", at);
    compressed = c.rest();
    compressed = compressed.substr(0, std::min<std::uint64_t>(compressed.size(), compressed_size));
  } else if (!c.prefixed<std::uint64_t>(compressed)) {
    return malformed("chunk", at);
  }
  // Runs before any decompression, so a false claim costs no memory. 20,000 compressed bytes may
  // claim up to 20,000,000; a claim of 32 MiB from them is refused, while one of 16 MiB or less
  // passes at any ratio. compressed_size stays 0 for a whole chunk, so the larger of the two is
  // the real length there and the declared one in a cut chunk.
  if (uncompressed_size > k_max_record_bytes ||
      (!compression.empty() && uncompressed_size > k_ratio_checked_above &&
       uncompressed_size > std::max<std::uint64_t>(compressed.size(), compressed_size) *
                               k_max_compression_ratio)) {
    hard_failure_ = true;
    return Error{fmt::format(
        "MCAP chunk at byte {} claims to decompress {} bytes to {}, more than 1000 times their "
        "size or 4 GiB",
        at, std::max<std::uint64_t>(compressed.size(), compressed_size), uncompressed_size)};
  }
  // Why the records stop short of the chunk's end; salvaging, the whole records before it are
  // still read.
  Status stopped = core::ok();
  if (cut_short) {
    stopped = Error{fmt::format("MCAP chunk at byte {} is cut short", at)};
  }
  std::string_view records;
  if (compression.empty()) {
    if (!cut_short && compressed.size() != uncompressed_size) {
      return Error{fmt::format("MCAP chunk at byte {} declares {} bytes but holds {}", at,
                               uncompressed_size, compressed.size())};
    }
    records = compressed;
  } else {
    Status s = core::ok();
    if (compression == "zstd") {
      s = compression::zstd_decompress(compressed, chunk_buffer_, uncompressed_size);
    } else if (compression == "lz4") {
      s = compression::lz4_decompress(compressed, chunk_buffer_, uncompressed_size);
    } else {
      return Error{
          fmt::format("MCAP chunk at byte {} uses unknown compression \"{}\"", at, compression)};
    }
    if (!s) {
      Error error{fmt::format("MCAP chunk at byte {} does not decompress: {}", at, s.error().text)};
      if (!salvage_) return error;
      // Output of the whole size that fails the CRC went wrong where the decoder could not tell
      // (a frame checksum noticed only at the end): nothing says which records are sound.
      if (chunk_buffer_.size() == uncompressed_size && uncompressed_crc != 0 &&
          crc32(chunk_buffer_) != uncompressed_crc) {
        return Error{fmt::format("MCAP chunk at byte {} fails its CRC check", at)};
      }
      // For a cut chunk the first reason is kept: the failure to decompress only follows from the
      // cut.
      if (stopped) stopped = std::move(error);
    } else if (!cut_short && chunk_buffer_.size() != uncompressed_size) {
      return Error{fmt::format("MCAP chunk at byte {} declares {} bytes but decompresses to {}", at,
                               uncompressed_size, chunk_buffer_.size())};
    }
    records = chunk_buffer_;
  }
  // A chunk read whole must pass its CRC. One read in part cannot be checked: its records are
  // kept while their lengths hold.
  if (stopped && uncompressed_crc != 0 && crc32(records) != uncompressed_crc) {
    return Error{fmt::format("MCAP chunk at byte {} fails its CRC check", at)};
  }

  std::size_t pos = 0;
  while (pos < records.size()) {
    const std::size_t left = records.size() - pos;
    // With fewer than nine bytes left there is no length to read, and 0 stands in so that
    // read_u64_le does not run past the end. The next test catches that case.
    const std::uint64_t len =
        left < k_record_header_bytes ? 0 : read_u64_le(records, pos + 1);
    if (left < k_record_header_bytes || len > left - k_record_header_bytes) {
      if (!stopped) return stopped;  // the rest lies in what could not be read
      if (left < k_record_header_bytes) {
        return Error{fmt::format("MCAP chunk at byte {} ends inside a record", at)};
      }
      return Error{fmt::format("MCAP record in the chunk at byte {} is longer than the chunk", at)};
    }
    const auto opcode = static_cast<std::uint8_t>(records[pos]);
    const std::string_view inner = records.substr(pos + k_record_header_bytes, len);
    // An inner record that fails ends the chunk: the messages before it have gone out, those after
    // it are not tried.
    if (auto s = handle_record(opcode, inner, at, on_channel, on_message, messages_seen, true);
        !s) {
      return s;
    }
    pos += k_record_header_bytes + static_cast<std::size_t>(len);
  }
  return stopped;
}

}  // namespace vantrel::bag::mcap
