#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/block_source.hpp>
#include "archive_writer.hpp"
#include "chain_images.hpp"
#include "lzss_encoder.hpp"
#include "reference_chain_reader.hpp"
#include "temp_dir.hpp"

namespace ferngate_dat {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ferngate_testing::ArchiveBuilder;
using ferngate_testing::ArchiveOptions;
using ferngate_testing::NodeImage;
using ferngate_testing::put_u32;
using ferngate_testing::StoredFile;

DatFileEntry entry(std::uint32_t id, std::uint32_t offset = 0, std::uint32_t size = 0,
                   std::uint32_t bit_flags = 0) {
  return DatFileEntry{bit_flags, id, offset, size, 7, 1};
}

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Chains drawn over numbered block slots after the header area.
struct ChainLink {
  std::uint32_t from;  // absolute offsets: a slot, 0 or anything else
  std::uint32_t to;
};
struct ChainCase {
  const char* name;
  std::vector<ChainLink> links;
  std::uint32_t first;
  std::uint32_t size;
  std::uint32_t file_length;
  std::optional<bool> succeeds;  // unset: whatever two reads per block give
};

struct ChainLayout {
  static constexpr std::uint32_t kPastEnd = ferngate_testing::kChainPastEnd;

  std::uint32_t block_size;

  std::uint32_t operator()(std::uint32_t n) const {
    return ferngate_testing::chain_slot(block_size, n);
  }
  // A run of `count` adjacent slots from `from`, the last linking to `last_to`.
  std::vector<ChainLink> run(std::uint32_t from, std::uint32_t count, std::uint32_t last_to) const {
    std::vector<ChainLink> links;
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
      links.push_back({(*this)(from + i), (*this)(from + i + 1)});
    }
    links.push_back({(*this)(from + count - 1), last_to});
    return links;
  }
};

// A chain through `offsets` in order, the last linking to 0.
std::vector<ChainLink> through(const std::vector<std::uint32_t>& offsets) {
  std::vector<ChainLink> links;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    links.push_back({offsets[i], i + 1 < offsets.size() ? offsets[i + 1] : 0});
  }
  return links;
}

std::vector<ChainLink> join(std::vector<ChainLink> a, const std::vector<ChainLink>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ArchiveTest : public testing::Test {
 protected:
  std::expected<DatDatabase, DatError> open_image(const Bytes& image) {
    const auto path = dir_ / "portal.dat";
    ferngate_testing::write_file(path, image);
    return DatDatabase::open(path);
  }

  // An archive whose root node is `root`, stored after whatever `builder` already holds.
  std::expected<DatDatabase, DatError> open_with_root(ArchiveBuilder& builder,
                                                      const NodeImage& root) {
    builder.header().root_offset = builder.add_node(root);
    return open_image(builder.finish());
  }

  // Reads each case's chain from a chain image of `layout.block_size` blocks and expects the
  // bytes or the error of the plain two-reads-per-block walk.
  void expect_reads_as_two_reads_per_block(const ChainLayout& layout,
                                           std::span<const ChainCase> cases) {
    for (std::size_t index = 0; index < cases.size(); ++index) {
      const ChainCase& c = cases[index];
      SCOPED_TRACE(fmt::format("{} (case {})", c.name, index));
      Bytes image = ferngate_testing::chain_image(layout.block_size, c.file_length);
      for (const ChainLink& link : c.links) {
        if (link.from + 4 <= image.size()) put_u32(image, link.from, link.to);
      }
      const auto expected =
          ferngate_testing::reference_read_chain(image, layout.block_size, c.first, c.size);
      if (c.succeeds) {
        ASSERT_EQ(expected.has_value(), *c.succeeds)
            << (expected ? "" : expected.error().message());
      }

      // The file's reads ahead, and the copies of the archive held in memory.
      auto from_file = open_image(image);
      auto from_memory = DatDatabase::open(std::make_unique<MemoryBlockSource>(image));
      for (auto* opened : {&from_file, &from_memory}) {
        SCOPED_TRACE(opened == &from_file ? "from the file" : "from memory");
        ASSERT_TRUE(opened->has_value()) << opened->error().debug();
        const auto got = (*opened)->read_file_data(c.first, c.size);
        ASSERT_EQ(got.has_value(), expected.has_value()) << (got ? "" : got.error().message());
        if (expected) {
          EXPECT_EQ(*got, *expected);
        } else {
          EXPECT_EQ(got.error(), expected.error());
        }
      }
    }
  }

  ferngate_testing::TempDir dir_;
};

TEST_F(ArchiveTest, HeaderCutInsideAFieldFailsWithThatFieldsContext) {
  struct Field {
    const char* name;
    std::size_t start;
    std::size_t width;
  };
  const char* const kU32Names[] = {"magic",         "block_size",     "file_size",   "dataset",
                                   "subset",        "free_head",      "free_tail",   "free_count",
                                   "root_offset",   "new_lru",        "old_lru",     "use_lru",
                                   "master_map_id", "engine_version", "game_version"};
  std::vector<Field> fields;
  for (std::size_t i = 0; i < std::size(kU32Names); ++i) fields.push_back({kU32Names[i], i * 4, 4});
  fields.push_back({"version_string", 60, 16});
  fields.push_back({"version_minor", 76, 4});

  const Bytes whole = ferngate_testing::write_archive({});
  for (const auto& field : fields) {
    for (const std::size_t cut : {field.start, field.start + field.width - 1}) {
      SCOPED_TRACE(fmt::format("{} cut at {}", field.name, cut));
      const Bytes image(whole.begin(), whole.begin() + 320 + static_cast<std::ptrdiff_t>(cut));
      const auto opened = open_image(image);
      ASSERT_FALSE(opened.has_value());
      ASSERT_EQ(opened.error().kind(), DatError::Kind::BinRead);
      const BinReadError& failure = opened.error().bin_read_error();
      const bool bytes_field = field.width == 16;
      EXPECT_EQ(std::get<IoError>(failure.failure),
                IoError::unexpected_eof(bytes_field ? "not enough bytes in reader"
                                                    : "failed to fill whole buffer"));
      ASSERT_EQ(failure.frames.size(), 1U);
      EXPECT_EQ(failure.frames[0].message,
                fmt::format("While parsing field '{}' in DatHeader", field.name));
      EXPECT_NE(opened.error().message().find(failure.frames[0].message), std::string::npos);
    }
  }
  // A file that ends before the header starts fails at its first field too.
  const auto tiny = open_image(Bytes(10, 0xFF));
  ASSERT_FALSE(tiny.has_value());
  EXPECT_EQ(tiny.error().bin_read_error().frames.at(0).message,
            "While parsing field 'magic' in DatHeader");
}

TEST_F(ArchiveTest, MissingFileIsAPathErrorNamingThePath) {
  const auto path = dir_ / "no-such.dat";
  const auto opened = DatDatabase::open(path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), DatError::path_error(path, IoError::os(ENOENT)));
  EXPECT_EQ(opened.error().message(),
            fmt::format("Failed to open file at {}: No such file or directory", path.string()));
}

// A pipe has no file positions: opening fails as an I/O error before any header field is read.
TEST_F(ArchiveTest, ArchiveWithoutPositionsIsAnIoError) {
  const auto path = dir_ / "pipe.dat";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  // Held open for writing, so that opening the pipe for reading does not wait for a writer.
  const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  const auto opened = DatDatabase::open(path);
  ::close(writer);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), DatError(IoError::os(ESPIPE)));
  EXPECT_EQ(opened.error().message(), "IO error: Illegal seek");
}

// A stored file that reaches past the end of the archive fails as a short read, and reads once
// the archive has grown to hold it, without opening it again.
TEST_F(ArchiveTest, FileLongerThanTheArchiveReadsOnceTheArchiveHasGrown) {
  ArchiveBuilder builder(1024, 1, /*scatter=*/false);
  Bytes payload(64 * 1024);
  std::mt19937 rng(7);
  for (auto& byte : payload) byte = static_cast<std::uint8_t>(rng());
  // The node comes first (two blocks from the first), the file's chain right after it.
  constexpr std::uint32_t kFileOffset = ArchiveBuilder::kFirstBlock + 2 * 1024;
  NodeImage root;
  root.entries = {entry(0x06000001, kFileOffset, static_cast<std::uint32_t>(payload.size()))};
  builder.header().root_offset = builder.add_node(root);
  ASSERT_EQ(builder.add_chain(payload), kFileOffset);
  const Bytes whole = builder.finish();

  const auto path = dir_ / "portal.dat";
  ferngate_testing::write_file(path, Bytes(whole.begin(), whole.begin() + kFileOffset + 4096));
  const auto opened = DatDatabase::open(path);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(opened->get_file(0x06000001).error(), DatError(IoError::short_read()));

  ferngate_testing::write_file(path, whole);
  const auto grown = opened->get_file(0x06000001);
  ASSERT_TRUE(grown.has_value()) << grown.error().message();
  EXPECT_EQ(*grown, payload);
}

TEST_F(ArchiveTest, HeaderValuesAreKeptAndNotValidated) {
  ArchiveBuilder builder(64);
  DatHeader& header = builder.header();
  header.magic = 0xDEADBEEF;
  header.file_size = 3;
  header.dataset = 4;
  header.subset = 5;
  header.free_head = 6;
  header.free_tail = 7;
  header.free_count = 8;
  header.new_lru = 9;
  header.old_lru = 10;
  header.use_lru = 11;
  header.master_map_id = 12;
  header.engine_version = 999;
  header.game_version = 0;
  header.version_string = {'a', 0, 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'z'};
  header.version_minor = 0xFFFFFFFF;
  const auto opened = open_with_root(builder, NodeImage{});
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  EXPECT_EQ(opened->header(), builder.header());
}

TEST_F(ArchiveTest, RootOffsetZeroGivesAnEmptyDirectory) {
  ArchiveBuilder builder(1024);
  const auto opened = open_image(builder.finish());
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  EXPECT_TRUE(opened->files().empty());
  const auto fetched = opened->get_file(0x06000001);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(), DatError::not_found(0x06000001));
}

TEST_F(ArchiveTest, DirectoryWalkVisitsOnlyTheBranchesInUse) {
  ArchiveBuilder builder(256);
  auto leaf = [&](std::uint32_t id) {
    NodeImage node;
    node.entries = {entry(id)};
    return builder.add_node(node);
  };

  // A leaf's other branches are never looked at, even when they point nowhere.
  NodeImage stray_leaf;
  stray_leaf.entries = {entry(1)};
  for (std::size_t i = 1; i < stray_leaf.branches.size(); ++i) stray_leaf.branches[i] = 0xFFFFFF00;

  // An inner node with three entries visits branches 0 to 3, skipping a 0; branch 4 is ignored.
  NodeImage inner;
  inner.entries = {entry(10), entry(20), entry(30)};
  inner.branches = {builder.add_node(stray_leaf), 0, leaf(25), leaf(35), leaf(99)};

  const auto opened = open_with_root(builder, inner);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  std::vector<std::uint32_t> ids;
  for (const auto& [id, e] : opened->files()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 10, 20, 25, 30, 35}));

  // With no entries an inner node still visits branch 0, and only branch 0.
  ArchiveBuilder second(256);
  NodeImage only_child;
  only_child.entries = {entry(5)};
  NodeImage empty_inner;
  empty_inner.branches = {second.add_node(only_child), second.add_node(only_child)};
  empty_inner.branches[1] = 0xFFFFFF00;
  const auto reopened = open_with_root(second, empty_inner);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().debug();
  EXPECT_EQ(reopened->files().size(), 1U);
  EXPECT_TRUE(reopened->files().contains(5));
}

// A damaged directory fails opening with the error of the read itself (its message and debug
// forms are the read's), and says for people which node is damaged.
TEST_F(ArchiveTest, DamagedDirectoryNodeIsNamedForPeople) {
  ArchiveBuilder builder(256);
  NodeImage leaf;
  leaf.entries = {entry(1)};
  NodeImage inner;
  inner.entries = {entry(10)};
  inner.branches = {builder.add_node(leaf), 0xFFFFFF00};
  const auto opened = open_with_root(builder, inner);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "IO error: failed to fill whole buffer");
  EXPECT_EQ(opened.error().directory_node(), 0xFFFFFF00U);
  EXPECT_EQ(opened.error().human(),
            "the directory node at 0xFFFFFF00 is damaged: the data ends early");
}

TEST_F(ArchiveTest, NodeHoldsAtMost61Entries) {
  NodeImage full;
  for (std::uint32_t i = 0; i < 61; ++i) full.entries.push_back(entry(i));
  ArchiveBuilder builder(1024);
  const auto opened = open_with_root(builder, full);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  EXPECT_EQ(opened->files().size(), 61U);

  for (const std::uint32_t claimed : {62U, 0xFFFFFFFFU}) {
    SCOPED_TRACE(claimed);
    NodeImage over = full;
    over.entry_count = claimed;
    ArchiveBuilder again(1024);
    const auto refused = open_with_root(again, over);
    ASSERT_FALSE(refused.has_value());
    ASSERT_EQ(refused.error().kind(), DatError::Kind::BinRead);
    EXPECT_EQ(refused.error().bin_read_error().frames.at(0).message,
              "While parsing field 'bit_flags' in DatFileEntry");
  }
}

TEST_F(ArchiveTest, LaterEntryWinsForADuplicateId) {
  ArchiveBuilder builder(1024);
  NodeImage child;
  child.entries = {entry(7, 0, 0, 0x70)};
  NodeImage root;
  root.entries = {entry(7, 0, 0, 0x10), entry(8, 0, 0, 0x10), entry(8, 0, 0, 0x20)};
  root.branches[0] = builder.add_node(child);
  const auto opened = open_with_root(builder, root);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  EXPECT_EQ(opened->files().at(7).bit_flags, 0x70U);  // the subtree comes after its parent
  EXPECT_EQ(opened->files().at(8).bit_flags, 0x20U);  // the later slot of one node
}

TEST_F(ArchiveTest, ChainsReadExactlyTheirSize) {
  constexpr std::uint32_t kBlock = 64;
  constexpr std::size_t kPayload = kBlock - 4;
  ArchiveBuilder builder(kBlock, 3, /*scatter=*/false);
  Bytes pattern(500);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);

  // One full block whose link word is never followed, whatever it holds.
  const Bytes one_block(pattern.begin(), pattern.begin() + kPayload);
  const std::uint32_t one = builder.add_chain(one_block);
  // A chain whose first link is 0 is read on, contiguously, past its block.
  const std::uint32_t long_last = builder.add_chain(pattern);
  const std::uint32_t broken = builder.add_chain(pattern);

  NodeImage root;
  root.entries = {entry(1, one, kPayload), entry(2, long_last, 300), entry(3, 0xFFFFFFF0, 0),
                  entry(4, 0xFFFFFFF0, 0, 1), entry(5, broken, 300)};
  builder.header().root_offset = builder.add_node(root);
  Bytes image = builder.finish();
  put_u32(image, one, 0xFFFFFF00);
  put_u32(image, long_last, 0);
  put_u32(image, broken + kBlock, 0x7FFFFFF0);  // the second block's link points past the end

  const auto opened = open_image(image);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  EXPECT_EQ(opened->get_file(1).value(), one_block);
  EXPECT_EQ(opened->get_file(2).value(),
            Bytes(image.begin() + long_last + 4, image.begin() + long_last + 4 + 300));
  EXPECT_EQ(opened->get_file(3).value(), Bytes{});
  EXPECT_EQ(opened->get_file(4).value(), Bytes{});
  const auto past_end = opened->get_file(5);
  ASSERT_FALSE(past_end.has_value());
  EXPECT_EQ(past_end.error(), DatError(IoError::short_read()));
  // A failed fetch leaves the database usable.
  EXPECT_EQ(opened->get_file(1).value(), one_block);
}

TEST_F(ArchiveTest, ChainReadsGiveTheBytesAndErrorsOfTwoReadsPerBlock) {
  // Blocks of 16 bytes (12 of payload).
  constexpr std::uint32_t kBlock = 16;
  constexpr std::uint32_t kPayload = kBlock - 4;
  constexpr std::uint32_t kPastEnd = ChainLayout::kPastEnd;
  const ChainLayout slot{kBlock};
  // Reads of whole regions of the file serve chains that jump about a neighbourhood; for these
  // short chains a region around a jump spans 4 KiB (256 slots), 1 KiB of it before the block
  // the jump reaches, less what regions read earlier for the chain hold.
  constexpr std::uint32_t kFar = 20000;   // slots: a file of 320 KiB
  constexpr std::uint32_t kLong = 70000;  // slots: more than the 1 MiB a region holds at most
  // Blocks at the end of the region read around slot 10100: one whose link word is the
  // region's last four bytes, one whose payload runs two bytes past it.
  const std::uint32_t jump = slot(10100);
  const std::uint32_t region_end = jump + (3 << 10);
  const std::uint32_t straddling = region_end - 4;
  const std::uint32_t two_past = region_end - 4 - kPayload + 2;
  const ChainCase cases[] = {
      {"adjacent chain ending exactly at the end of the file", slot.run(0, 3, 0), slot(0),
       3 * kPayload, slot(3), true},
      {"adjacent chain whose last payload lacks its last byte", slot.run(0, 3, 0), slot(0),
       3 * kPayload, slot(3) - 1, false},
      {"file ending inside a link word the chain needs", slot.run(0, 4, 0), slot(0), 4 * kPayload,
       slot(2) + 2, false},
      {"file ending inside a payload within a long window", slot.run(0, 30, 0), slot(0),
       30 * kPayload, slot(20) + 7, false},
      {"last needed block's link past the end is read but not followed", slot.run(0, 2, kPastEnd),
       slot(0), 2 * kPayload, slot(2), true},
      {"last needed block only partly used, link not followed", slot.run(0, 2, kPastEnd), slot(0),
       kPayload + 5, slot(1) + 4 + 5, true},
      {"read-ahead past the end where the chain jumps back",
       join(slot.run(2, 2, slot(0)), slot.run(0, 2, 0)), slot(2), 4 * kPayload, slot(4), true},
      {"long adjacent run, a jump, another run",
       join(slot.run(0, 20, slot(40)), slot.run(40, 12, 0)), slot(0), 32 * kPayload, slot(52),
       true},
      {"long adjacent run whose jump lands past the end", slot.run(0, 20, kPastEnd), slot(0),
       21 * kPayload, slot(60), false},
      {"jump to the block just before, then past the end",
       join(slot.run(5, 1, slot(4)), slot.run(4, 1, slot(6))), slot(5), 4 * kPayload, slot(8),
       false},
      {"jump backwards then adjacent", join(slot.run(5, 1, slot(4)), slot.run(4, 1, slot(6))),
       slot(5), 2 * kPayload + 3, slot(8), true},
      {"first block with link 0 read on into what follows", slot.run(0, 1, 0), slot(0),
       3 * kPayload + 9, slot(4), true},
      {"last block read on, exactly to the end", slot.run(0, 3, 0), slot(0), 5 * kPayload + 8,
       slot(5), true},
      {"last block read on past the end", slot.run(0, 3, 0), slot(0), 5 * kPayload + 9, slot(5),
       false},
      {"read on from the middle of a grown window", slot.run(0, 12, 0), slot(0), 12 * kPayload + 40,
       slot(20), true},
      {"first block past the end", {}, slot(30), 5, slot(10), false},
      {"size 0 reads nothing", {}, kPastEnd, 0, slot(1), true},
      {"jumps about a neighbourhood",
       through({slot(10000), slot(10007), slot(10003), slot(10012), slot(9000), slot(10009)}),
       slot(10000), 6 * kPayload, slot(kFar), true},
      {"jumps within and beyond the region",
       through({slot(10000), slot(10007), slot(10003), slot(19000), slot(19003), slot(100),
                slot(101), slot(10005)}),
       slot(10000), 8 * kPayload - 5, slot(kFar), true},
      {"jumps that leave every region at once",
       through(
           {slot(10000), slot(19000), slot(100), slot(5000), slot(15000), slot(300), slot(19999)}),
       slot(10000), 7 * kPayload, slot(kFar), true},
      {"a block whose payload runs past the region",
       through({slot(10000), jump, straddling, slot(10101), slot(10002)}), slot(10000),
       5 * kPayload, slot(kFar), true},
      {"a payload two bytes past the region", through({slot(10000), jump, two_past, slot(10101)}),
       slot(10000), 4 * kPayload, slot(kFar), true},
      {"a last block read on past the region", through({slot(10000), jump, straddling}),
       slot(10000), 4 * kPayload + 300, slot(kFar), true},
      {"a chain coming back to the regions of earlier jumps",
       through({slot(0), slot(5000), slot(1), slot(10000), slot(5001), slot(2), slot(10001),
                slot(5002)}),
       slot(0), 8 * kPayload, slot(kFar), true},
      {"a region around a jump starting where the first blocks' span ends",
       through({slot(10000), slot(10010), slot(9999), slot(10002)}), slot(10000), 4 * kPayload,
       slot(kFar), true},
      {"a region around a jump ending where the first blocks' span starts",
       through({slot(10000), slot(9990), slot(9991), slot(10001), slot(9992)}), slot(10000),
       5 * kPayload, slot(kFar), true},
      {"a region reaching the end of the file",
       through({slot(10000), slot(10005), slot(10003), slot(10009)}), slot(10000), 4 * kPayload,
       slot(10010), true},
      {"a region reaching the end of the file, the chain past it",
       through({slot(10000), slot(10005), slot(10003), slot(10012)}), slot(10000), 4 * kPayload,
       slot(10010), false},
      {"a region reaching the end of the file inside a payload",
       through({slot(10000), slot(10005), slot(10003), slot(10009)}), slot(10000), 4 * kPayload,
       slot(10009) + 10, false},
      {"first blocks out of order within the span they would fill",
       through({slot(0), slot(3), slot(1), slot(2)}), slot(0), 4 * kPayload, slot(kFar), true},
      {"chain leaving the first blocks' span and coming back",
       through({slot(0), slot(2), slot(15000), slot(1), slot(3)}), slot(0), 5 * kPayload - 7,
       slot(kFar), true},
      {"file ending inside a link word within the first blocks' span",
       through({slot(0), slot(2), slot(1)}), slot(0), 3 * kPayload, slot(2) + 2, false},
      {"adjacent chain longer than a region", slot.run(0, kLong, 0), slot(0), kLong * kPayload,
       slot(kLong), true},
      {"a chain looping inside a region",
       join(through({slot(10000), slot(10005), slot(10003)}), {{slot(10003), slot(10005)}}),
       slot(10000), 6 * kPayload, slot(kFar), false},
      {"chain looping back to its first block", slot.run(0, 3, slot(0)), slot(0), 7 * kPayload,
       slot(3), false},
      {"adjacent loop of one block onto itself", slot.run(0, 1, slot(0)), slot(0), 2 * kPayload,
       slot(1), false},
      {"loop that also runs out of file", slot.run(0, 3, slot(1)), slot(0), 6 * kPayload,
       slot(3) - 1, false},
  };
  expect_reads_as_two_reads_per_block(slot, cases);
}

TEST_F(ArchiveTest, LargeFilesInLargeBlocksReadAsTwoReadsPerBlock) {
  // A file of 600 blocks of 1 KiB is read from its first block in windows that grow while the
  // links stay adjacent, instead of through a region; these cases cross the first window (64
  // blocks) and the grown ones.
  constexpr std::uint32_t kBlock = 1024;
  constexpr std::uint32_t kPayload = kBlock - 4;
  constexpr std::uint32_t kBlocks = 600;
  constexpr std::uint32_t kSize = kBlocks * kPayload;
  const ChainLayout slot{kBlock};
  std::vector<std::uint32_t> strided;  // every slot of the file once, 7 apart
  for (std::uint32_t i = 0; i < kBlocks; ++i) strided.push_back(slot(i * 7 % kBlocks));
  const ChainCase cases[] = {
      {"adjacent, ending exactly at the end of the file", slot.run(0, kBlocks, 0), slot(0), kSize,
       slot(kBlocks), true},
      {"adjacent, the file ending inside a payload of a grown window", slot.run(0, kBlocks, 0),
       slot(0), kSize, slot(100) + 7, false},
      {"adjacent, the file ending inside a link word of the first window", slot.run(0, kBlocks, 0),
       slot(0), kSize, slot(10) + 2, false},
      {"a jump from the first block", join(slot.run(650, 1, slot(0)), slot.run(0, kBlocks - 1, 0)),
       slot(650), kSize, slot(651), true},
      {"a jump inside a grown window", join(slot.run(0, 100, slot(200)), slot.run(200, 500, 0)),
       slot(0), kSize, slot(700), true},
      {"a jump past the end from the first window", slot.run(0, 30, ChainLayout::kPastEnd), slot(0),
       kSize, slot(700), false},
      {"blocks in strides over the file", through(strided), slot(0), kSize, slot(kBlocks), true},
      {"a last block read on past its payload", slot.run(0, 551, 0), slot(0), kSize, slot(700),
       true},
      {"a last block read on past the end of the file", slot.run(0, 551, 0), slot(0), kSize,
       slot(590), false},
      {"a loop back into the chain", slot.run(0, kBlocks, slot(100)), slot(0),
       kSize + 99 * kPayload, slot(700), false},
  };
  expect_reads_as_two_reads_per_block(slot, cases);

  // Random chains over 760 slots: runs of adjacent blocks broken by jumps forwards and backwards;
  // now and then a last link back into the chain or past the end, a last block read on past its
  // payload, or a file cut short.
  constexpr std::uint32_t kSlots = 760;
  std::mt19937_64 rng(20261212);
  std::vector<ChainCase> random_cases;
  for (int round = 0; round < 40; ++round) {
    std::vector<bool> used(kSlots);
    std::vector<std::uint32_t> offsets;
    const auto blocks = static_cast<std::uint32_t>(520 + rng() % 200);
    auto at = static_cast<std::uint32_t>(rng() % kSlots);
    while (offsets.size() < blocks) {
      used[at] = true;
      offsets.push_back(slot(at));
      if (at + 1 < kSlots && !used[at + 1] && rng() % 16 != 0) {
        ++at;
      } else {
        do at = static_cast<std::uint32_t>(rng() % kSlots);
        while (used[at]);
      }
    }
    ChainCase c{"random chain",  through(offsets),
                offsets.front(), blocks * kPayload - static_cast<std::uint32_t>(rng() % kPayload),
                slot(kSlots),    std::nullopt};
    switch (rng() % 12) {
      case 0:  // loops back, with more to read than the chain holds
        c.links.back().to = offsets[rng() % offsets.size()];
        c.size += 50 * kPayload;
        break;
      case 1:
        c.links.back().to = ChainLayout::kPastEnd;
        c.size += kPayload;
        break;
      case 2:  // the last block read on past its payload
        c.size += static_cast<std::uint32_t>(rng() % 5000);
        break;
      case 3:
        c.file_length = slot(static_cast<std::uint32_t>(rng() % kSlots)) +
                        static_cast<std::uint32_t>(rng() % kBlock);
        break;
      default:
        break;
    }
    random_cases.push_back(std::move(c));
  }
  expect_reads_as_two_reads_per_block(slot, random_cases);
}

TEST_F(ArchiveTest, LongChainsOfTinyBlocksReadAsTwoReadsPerBlock) {
  // Blocks of 5 bytes deliver one byte each, so a chain passes a block per byte. In this archive
  // of about 20 KiB the reader keeps the blocks a chain passed as a list for the first 625 and
  // as one flag per byte of the archive after that; a block passed twice must be found, and the
  // lowest such named, whichever side of that switch its two passes fall on.
  constexpr std::uint32_t kBlock = 5;
  const ChainLayout slot{kBlock};
  const std::uint32_t length = slot(4000);
  std::vector<std::uint32_t> strided;  // 3000 slots, 7 apart: out of order, none twice
  for (std::uint32_t i = 0; i < 3000; ++i) strided.push_back(slot(i * 7 % 3000));
  const ChainCase cases[] = {
      {"a long adjacent chain", slot.run(0, 3990, 0), slot(0), 3990, length, true},
      {"a long chain out of order", through(strided), slot(0), 3000, length, true},
      {"a loop ending just before its first block comes again", slot.run(0, 1000, slot(0)), slot(0),
       1000, length, true},
      {"one block looping onto itself", slot.run(0, 1, slot(0)), slot(0), 5000, length, false},
      {"a loop whose first lap is listed and flagged, passed again flagged",
       slot.run(0, 2000, slot(0)), slot(0), 4000, length, false},
      {"a loop back into the middle, passed twice only after the switch",
       slot.run(0, 1500, slot(700)), slot(0), 1800, length, false},
      {"a loop back to a block listed before the switch, passed once more",
       slot.run(0, 1000, slot(10)), slot(0), 1001, length, false},
      {"a loop with lower blocks passed twice later on",
       join(slot.run(100, 700, slot(50)), slot.run(50, 50, slot(120))), slot(100), 2000, length,
       false},
  };
  expect_reads_as_two_reads_per_block(slot, cases);
}

TEST_F(ArchiveTest, CompressedEntriesComeBackDecompressed) {
  const Bytes text = bytes_of("abcabcabcabcabcabcabc, said the record, abcabcabc");
  const std::vector<StoredFile> files = {{0x06000001, text, true}, {0x06000002, text, false}};
  const auto opened = open_image(ferngate_testing::write_archive(files));
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  EXPECT_TRUE(opened->files().at(0x06000001).is_compressed());
  EXPECT_LT(opened->files().at(0x06000001).size, text.size());
  EXPECT_EQ(opened->get_file(0x06000001).value(), text);
  EXPECT_EQ(opened->get_file(0x06000002).value(), text);

  // Only bit 0 marks compression.
  EXPECT_FALSE((DatFileEntry{0xFFFFFFFE, 0, 0, 0, 0, 0}.is_compressed()));
  EXPECT_TRUE((DatFileEntry{0x00000001, 0, 0, 0, 0, 0}.is_compressed()));
}

// The opt-in plausibility check: a header that does not fit its file is refused as "not an
// archive" before the directory is walked; without the option the same files open, or fail, as
// they always did.
TEST_F(ArchiveTest, PlausibilityCheckRefusesWhatCannotBeAnArchiveOnlyWhenAsked) {
  const auto good = [] {
    ArchiveBuilder builder(1024);
    builder.header().root_offset = ferngate_testing::write_directory(
        builder, {entry(0x06000001, builder.add_chain(bytes_of("record")), 6)});
    return builder;
  };
  const Bytes image = good().finish();
  const struct {
    std::string name;
    Bytes image;
    std::string reason;  // empty: the check lets it through
  } cases[] = {
      {"good", image, ""},
      {"tiny", Bytes(100, 0x55), "the file has 100 bytes, too few for a header ending at byte 400"},
      {"block size 4",
       [&] {
         Bytes bytes = image;
         put_u32(bytes, DatHeader::kOffset + 4, 4);
         return bytes;
       }(),
       "block size 4 is smaller than 8"},
      {"block size past the end",
       [&] {
         Bytes bytes = image;
         put_u32(bytes, DatHeader::kOffset + 4, 0x89ABCDEF);
         return bytes;
       }(),
       fmt::format("block size 2309737967 is larger than the file ({} bytes)", image.size())},
      {"cut short", Bytes(image.begin(), image.end() - 1),
       fmt::format("the header says {} bytes, the file has only {}", image.size(),
                   image.size() - 1)},
      {"root past the end",
       [&] {
         Bytes bytes = image;
         put_u32(bytes, DatHeader::kOffset + 32, static_cast<std::uint32_t>(image.size()));
         return bytes;
       }(),
       fmt::format("the directory starts at offset {}, past the end of the file ({} bytes)",
                   image.size(), image.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_ / "candidate.dat";
    ferngate_testing::write_file(path, c.image);
    const auto unchecked = DatDatabase::open(path);
    const auto checked = DatDatabase::open(path, {.check_plausible = true});
    if (c.reason.empty()) {
      ASSERT_TRUE(checked.has_value()) << checked.error().debug();
      EXPECT_EQ(checked->files(), unchecked->files());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), DatError::invalid_magic(c.reason));
    EXPECT_EQ(checked.error().human(), "not an archive: " + c.reason);
    // Unchecked, none of these fails for its header's values (the short ones cannot be read).
    if (unchecked) continue;
    EXPECT_NE(unchecked.error().kind(), DatError::Kind::InvalidMagic);
  }

  const auto directory = DatDatabase::open(dir_.path(), {.check_plausible = true});
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), DatError::path_error(dir_.path(), IoError::os(EISDIR)));
  EXPECT_EQ(directory.error().human(),
            fmt::format("cannot open {}: Is a directory", dir_.path().string()));
}

// stat() tells the size a compressed file declares without decompressing it; the strict read
// refuses a compressed file whose data ends before that size, which get_file passes on short.
TEST_F(ArchiveTest, StatAndTheStrictReadKnowTheDeclaredSize) {
  Bytes original(4000);
  for (std::size_t i = 0; i < original.size(); ++i)
    original[i] = static_cast<std::uint8_t>(i % 251);
  Bytes cut = ferngate_testing::compress_lrs(original);
  cut.resize(cut.size() / 2);
  const Bytes whole = ferngate_testing::compress_lrs(original);

  ArchiveBuilder builder(256);
  const auto size_of = [](const Bytes& bytes) { return static_cast<std::uint32_t>(bytes.size()); };
  builder.header().root_offset = ferngate_testing::write_directory(
      builder, {entry(0x06000003, builder.add_chain(cut), size_of(cut), 1),
                entry(0x06000001, builder.add_chain(whole), size_of(whole), 1),
                entry(0x01000002, builder.add_chain(original), size_of(original)),
                entry(0x01000001, builder.add_chain(bytes_of("ab")), 2, 1)});
  const auto opened = open_image(builder.finish());
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  const DatDatabase& dat = *opened;

  EXPECT_EQ(dat.sorted_ids(),
            (std::vector<std::uint32_t>{0x01000001, 0x01000002, 0x06000001, 0x06000003}));
  const struct {
    std::uint32_t id;
    FileStat stat;
    bool strict_reads;
  } cases[] = {
      {0x06000001, {0x06000001, size_of(whole), true, 4000}, true},
      {0x06000003, {0x06000003, size_of(cut), true, 4000}, false},
      {0x01000002, {0x01000002, 4000, false, 4000}, true},
      // Fewer than four bytes: passed on as stored.
      {0x01000001, {0x01000001, 2, true, 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X}", c.id));
    EXPECT_EQ(dat.stat(c.id), c.stat);
    const auto plain = dat.get_file(c.id);
    ASSERT_TRUE(plain.has_value());
    const auto both = dat.get_file_and_stat(c.id);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->stat, c.stat);
    EXPECT_EQ(both->bytes, *plain);
    const auto strict = dat.get_file_strict(c.id);
    if (c.strict_reads) {
      EXPECT_EQ(strict, plain);
      EXPECT_EQ(plain->size(), c.stat.size);
    } else {
      EXPECT_LT(plain->size(), c.stat.size);
      EXPECT_EQ(strict, std::unexpected(DatError::decompression_failed(c.id)));
    }
  }
  EXPECT_EQ(dat.stat(0x07000000), std::unexpected(DatError::not_found(0x07000000)));
  EXPECT_EQ(dat.get_file_strict(0x07000000), std::unexpected(DatError::not_found(0x07000000)));
  EXPECT_FALSE(dat.get_file_and_stat(0x07000000).has_value());
}

TEST_F(ArchiveTest, RandomArchivesReadBackAsWritten) {
  std::mt19937_64 rng(20261210);
  const std::uint32_t block_sizes[] = {5, 6, 64, 1024, 1720, 4096};
  for (int round = 0; round < 24; ++round) {
    ArchiveOptions options;
    options.block_size = block_sizes[rng() % std::size(block_sizes)];
    options.seed = rng();
    options.scatter = rng() % 4 != 0;
    options.max_entries_per_node = 1 + rng() % 61;
    std::vector<StoredFile> files(rng() % 300);
    std::uint32_t id = static_cast<std::uint32_t>(rng() % 1000);
    for (auto& file : files) {
      id += 1 + static_cast<std::uint32_t>(rng() % 5000);
      file.id = id;
      file.bytes.resize(rng() % 8 == 0 ? rng() % 20000 : rng() % 600);
      const std::uint8_t period = static_cast<std::uint8_t>(1 + rng() % 9);
      for (std::size_t i = 0; i < file.bytes.size(); ++i) {
        file.bytes[i] = rng() % 3 == 0 ? static_cast<std::uint8_t>(rng()) : i % period;
      }
      file.compress = rng() % 3 == 0;
    }
    std::shuffle(files.begin(), files.end(), rng);
    SCOPED_TRACE(fmt::format("round {}: {} files, block size {}, {} entries a node", round,
                             files.size(), options.block_size, options.max_entries_per_node));

    const auto opened = open_image(ferngate_testing::write_archive(files, options));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    ASSERT_EQ(opened->files().size(), files.size());
    for (const auto& file : files) {
      ASSERT_EQ(opened->files().at(file.id).is_compressed(), file.compress);
      ASSERT_EQ(opened->get_file(file.id).value(), file.bytes) << file.id;
    }
  }
}

}  // namespace
}  // namespace ferngate_dat
