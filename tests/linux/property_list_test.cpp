// Property-list files: both forms give the same values; anything that is not a readable
// dictionary gives nothing, without crashing or hanging.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/live_host.h"
#include "platform/linux/property_lists.h"
#include "platform/text.h"
#include "support/scratch_dir.h"

namespace {

using platform::PlistValue;
using platform::linux_host::LiveHost;
using platform::linux_host::parsePropertyListDictionary;

// A folder that stands as the host's root; files written in it are named as the host sees them.
class TempDir {
  public:
    std::string write(const std::string& name, const std::string& content) {
        dir_.write(name, content);
        return "/" + name;
    }
    std::string path() const { return dir_.str(); }

  private:
    testing_support::ScratchDir dir_;
};

const std::string kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key><string>com.example.llama-serve</string>
  <key>ProgramArguments</key>
  <array><string>/usr/local/bin/llama-server</string><string>--port</string><integer>8080</integer></array>
  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>
  <key>RunAtLoad</key><true/>
  <key>Nice</key><integer>-5</integer>
  <key>Ratio</key><real>0.5</real>
  <key>Stamp</key><date>2024-01-01T00:00:00Z</date>
  <key>Blob</key><data>AAEC</data>
  <key>Caf&#233;</key><string>&lt;ok&gt; &#x2014;</string>
</dict>
</plist>
)";

PlistValue::Dict expectedDict() {
    PlistValue::Dict keepAlive{{"SuccessfulExit", {false}}};
    return {
        {"Label", {std::string("com.example.llama-serve")}},
        {"ProgramArguments",
         {PlistValue::Array{{std::string("/usr/local/bin/llama-server")},
                            {std::string("--port")},
                            {int64_t{8080}}}}},
        {"KeepAlive", {keepAlive}},
        {"RunAtLoad", {true}},
        {"Nice", {int64_t{-5}}},
        {"Ratio", {0.5}},
        {"Stamp", {PlistValue::Other{}}},
        {"Blob", {PlistValue::Other{}}},
        {"Caf\u00e9", {std::string("<ok> \u2014")}},
    };
}

// The same document in the binary form, written by the library.
std::string toBinary(const std::string& xml) {
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
    if (!node) return {};
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    std::string out(bin, length);
    plist_to_bin_free(bin);
    plist_free(node);
    return out;
}

// A binary property list assembled object by object: the objects' bytes, then the offset table
// and the trailer, laid out as the layout says (one-byte offsets and references by default).
struct Layout {
    uint64_t top = 0;
    int offsetSize = 1;
    int refSize = 1;
    std::optional<uint64_t> objectCount;  // the trailer's count, when it should lie
    std::optional<uint64_t> tableOffset;  // the trailer's table offset, when it should lie
};

std::string bigEndian(uint64_t value, int size) {
    std::string out(static_cast<std::size_t>(size), '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<char>(value & 0xff);
    return out;
}

std::string binaryPlist(const std::vector<std::string>& objects, const Layout& layout = Layout()) {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const uint64_t table = out.size();
    for (uint64_t offset : offsets) out += bigEndian(offset, layout.offsetSize);
    out += std::string(6, '\0');
    out += static_cast<char>(layout.offsetSize);
    out += static_cast<char>(layout.refSize);
    out += bigEndian(layout.objectCount.value_or(objects.size()), 8);
    out += bigEndian(layout.top, 8);
    out += bigEndian(layout.tableOffset.value_or(table), 8);
    return out;
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Marker byte of an object with its length in the low nibble, then its content.
std::string object(unsigned char marker, const std::string& content = {}) {
    return static_cast<char>(marker) + content;
}

TEST(PropertyList, XmlAndBinaryGiveTheSameDictionary) {
    TempDir dir;
    LiveHost host(dir.path());
    const std::string binary = toBinary(kXml);
    ASSERT_EQ(binary.substr(0, 8), "bplist00");

    auto fromXml = host.readPropertyListDictionary(dir.write("agent.plist", kXml));
    auto fromBinary = host.readPropertyListDictionary(dir.write("agent-bin.plist", binary));
    ASSERT_TRUE(fromXml.has_value());
    ASSERT_TRUE(fromBinary.has_value());
    EXPECT_EQ(*fromXml, expectedDict());
    EXPECT_EQ(*fromBinary, expectedDict());
}

TEST(PropertyList, AnythingButADictionaryGivesNothing) {
    TempDir dir;
    LiveHost host(dir.path());
    const std::string binary = toBinary(kXml);
    const std::string arrayRoot =
        R"(<?xml version="1.0"?><plist version="1.0"><array><string>a</string></array></plist>)";
    const struct {
        std::string name;
        std::string content;
    } cases[] = {
        {"array root", arrayRoot},
        {"binary array root", toBinary(arrayRoot)},
        {"string root", R"(<plist version="1.0"><string>x</string></plist>)"},
        {"empty", ""},
        {"not a plist", "Label = com.example; this is not a property list\n"},
        {"truncated xml", kXml.substr(0, kXml.size() / 2)},
        {"truncated binary", binary.substr(0, binary.size() / 2)},
        {"binary header only", "bplist00"},
        {"binary with a broken trailer",
         binary.substr(0, binary.size() - 8) + std::string(8, '\xff')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(host.readPropertyListDictionary(dir.write("case.plist", c.content)));
    }
    EXPECT_FALSE(host.readPropertyListDictionary("/missing.plist"));
    EXPECT_FALSE(host.readPropertyListDictionary("/"));
}

// A root dictionary {"k": [[[...]]]} nested `levels` deep in all, the dictionary included.
std::string nestedBinary(int levels) {
    Layout layout;
    layout.offsetSize = 4;
    layout.refSize = 4;
    std::vector<std::string> objects = {object(0xD1, bigEndian(1, 4) + bigEndian(2, 4)),
                                        object(0x51, "k")};
    for (int level = 2; level <= levels; ++level)
        objects.push_back(level < levels ? object(0xA1, bigEndian(objects.size() + 1, 4))
                                         : object(0xA0));
    return binaryPlist(objects, layout);
}

// Arrays of `fan` (below 15) references each to the next one, `levels` deep: a few hundred
// bytes that stand for fan^levels values.
std::string fannedBinary(int levels, int fan) {
    std::vector<std::string> objects = {object(0xD1, "\x01\x02"), object(0x51, "k")};
    for (int level = 0; level < levels; ++level) {
        const char next = static_cast<char>(objects.size() + 1);
        objects.push_back(level + 1 < levels
                              ? object(static_cast<unsigned char>(0xA0 | fan),
                                       std::string(static_cast<std::size_t>(fan), next))
                              : object(0xA0));
    }
    return binaryPlist(objects);
}

// Cut at the NUL, "com.a\0b" would pass for "com.a"; kept whole, it would still be cut when
// handed to a program as an argument. It is not taken for a string at all.
TEST(PropertyList, BinaryStringsWithANulByteAreNoStrings) {
    using namespace std::string_literals;
    // Asking the installed libplist for such a string aborts the program.
    const std::string ascii =
        binaryPlist({object(0xD1, "\x01\x02"), object(0x55, "Label"), object(0x57, "com.a\0b"s)});
    const std::string utf16 =
        binaryPlist({object(0xD1, "\x01\x02"), object(0x55, "Label"), object(0x63, "\0c\0\0\0d"s)});
    const std::string trailing =
        binaryPlist({object(0xD1, "\x01\x02"), object(0x55, "Label"), object(0x56, "com.a\0"s)});
    const std::string clean =
        binaryPlist({object(0xD1, "\x01\x02"), object(0x55, "Label"), object(0x57, "com.a.b"s)});
    for (const auto& [name, bytes] : {std::pair{"ascii", ascii}, std::pair{"utf-16", utf16},
                                      std::pair{"at the end", trailing}}) {
        auto dict = parsePropertyListDictionary(bytes);
        ASSERT_TRUE(dict.has_value()) << name;
        EXPECT_EQ(*dict, (PlistValue::Dict{{"Label", {PlistValue::Other{}}}})) << name;
    }
    auto dict = parsePropertyListDictionary(clean);
    ASSERT_TRUE(dict.has_value());
    EXPECT_EQ(*dict, (PlistValue::Dict{{"Label", {std::string("com.a.b")}}}));
}

// XML may start with a byte-order mark and be written in UTF-16 (with its mark); UTF-16 that
// does not decode gives nothing, as any other unreadable file.
TEST(PropertyList, XmlInEveryEncodingItAllows) {
    const std::string fixtures = std::string(ORVEX_FIXTURES_DIR) + "/agents/encodings/";
    auto file = [&](const std::string& name) {
        std::ifstream in(fixtures + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const PlistValue arguments{PlistValue::Array{{std::string("/usr/bin/caf\u00e9-server")},
                                                 {std::string("--name")},
                                                 {std::string("\u6a21\u578b \U0001F999")}}};
    const std::string small =
        R"(<?xml version="1.0" encoding="UTF-16"?><plist version="1.0"><dict><key>Label</key>)"
        R"(<string>x</string></dict></plist>)";
    auto utf16 = [&](bool big, const std::string& ascii) {
        std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : ascii) out += big ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> label;
    } cases[] = {
        {"UTF-8 with its mark", file("bom-utf8.plist"), "com.example.bom-utf8"},
        {"UTF-16 little-endian", file("utf16le.plist"), "com.example.utf16le"},
        {"UTF-16 big-endian", file("utf16be.plist"), "com.example.utf16be"},
        {"small little-endian", utf16(false, small), "x"},
        {"small big-endian", utf16(true, small), "x"},
        {"odd byte count", file("utf16-odd.plist"), std::nullopt},
        {"lone surrogate", file("utf16-lone-surrogate.plist"), std::nullopt},
        {"the mark alone", file("utf16-mark-only.plist"), std::nullopt},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", std::nullopt},
        // A NUL code unit is a NUL byte once converted: refused as in UTF-8.
        {"NUL in UTF-16", utf16(false, small).insert(60, std::string(2, '\0')), std::nullopt},
        {"two marks", "\xEF\xBB\xBF" + utf16(false, small), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto dict = parsePropertyListDictionary(c.bytes);
        if (!c.label) {
            EXPECT_FALSE(dict.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(dict.has_value()) << c.name;
        EXPECT_EQ(dict->at("Label"), PlistValue{*c.label}) << c.name;
        if (dict->size() > 1) {
            EXPECT_EQ(dict->at("ProgramArguments"), arguments) << c.name;
        }
    }
}

TEST(PropertyList, BinaryCheckAcceptsWellFormedLayouts) {
    using namespace std::string_literals;
    Layout wide;
    wide.offsetSize = 2;
    wide.refSize = 2;
    Layout widest;
    widest.offsetSize = 8;
    widest.refSize = 8;
    const std::string label = "com.example.twenty-ch";
    PlistValue::Array shared(1000, PlistValue{std::string("x")});
    const struct {
        std::string name;
        std::string bytes;
        PlistValue::Dict dict;
    } cases[] = {
        {"libplist's own writer", toBinary(kXml), expectedDict()},
        {"two-byte offsets and references",
         binaryPlist({object(0xD1, "\0\x01\0\x02"s), object(0x51, "a"), object(0x09)}, wide),
         {{"a", {true}}}},
        {"eight-byte offsets and references",
         binaryPlist({object(0xD1, bigEndian(1, 8) + bigEndian(2, 8)), object(0x51, "a"),
                      object(0x13, bigEndian(uint64_t{1} << 40, 8))},
                     widest),
         {{"a", {int64_t{1} << 40}}}},
        {"length after the marker",
         binaryPlist(
             {object(0xD1, "\x01\x02"), object(0x55, "Label"), object(0x5F, "\x10\x15" + label)}),
         {{"Label", {label}}}},
        {"UTF-16 key",
         binaryPlist({object(0xD1, "\x01\x02"), object(0x62, "\0K\0\xe9"s), object(0x08)}),
         {{"K\u00e9", {false}}}},
        {"one object on a thousand paths",
         binaryPlist({object(0xD1, "\0\x01\0\x02"s), object(0x51, "k"),
                      object(0xAF, "\x11\x03\xe8"s + repeated("\0\x03"s, 1000)), object(0x51, "x")},
                     wide),
         {{"k", {shared}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(platform::linux_host::binaryPropertyListIsSound(c.bytes));
        auto dict = parsePropertyListDictionary(c.bytes);
        ASSERT_TRUE(dict.has_value());
        EXPECT_EQ(*dict, c.dict);
    }
}

TEST(PropertyList, BinaryCheckRefusesInconsistentStructure) {
    using namespace std::string_literals;
    const std::vector<std::string> dict = {object(0xD1, "\x01\x02"), object(0x51, "k"),
                                           object(0x09)};
    auto with = [&dict](auto change) {
        Layout layout;
        change(layout);
        return binaryPlist(dict, layout);
    };
    const std::string sound = binaryPlist(dict);
    ASSERT_TRUE(platform::linux_host::binaryPropertyListIsSound(sound));
    const struct {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"no room for a trailer", "bplist00" + std::string(20, '\0')},
        {"three-byte offsets", with([](Layout& l) { l.offsetSize = 3; })},
        {"no reference size", with([](Layout& l) { l.refSize = 0; })},
        {"sixteen-byte references", with([](Layout& l) { l.refSize = 16; })},
        {"no objects", with([](Layout& l) { l.objectCount = 0; })},
        {"more objects than the table holds", with([](Layout& l) { l.objectCount = 4; })},
        {"more objects than values allowed", with([](Layout& l) { l.objectCount = 1u << 20; })},
        {"top object beyond the count", with([](Layout& l) { l.top = 3; })},
        {"table inside the header", with([](Layout& l) { l.tableOffset = 4; })},
        {"table inside the trailer",
         with([&sound](Layout& l) { l.tableOffset = sound.size() - 8; })},
        {"table offset near 2^64", with([](Layout& l) { l.tableOffset = ~uint64_t{0} - 4; })},
        {"offset into the header", sound.substr(0, 15) + "\x02" + sound.substr(16)},
        {"offset into the table", sound.substr(0, 15) + "\x0f" + sound.substr(16)},
        {"string past the objects",
         binaryPlist({object(0xD1, "\x01\x02"), object(0x5e, "k"), object(0x09)})},
        {"length that is no integer",
         binaryPlist({object(0xD1, "\x01\x02"), object(0x5F, "\x51k"), object(0x09)})},
        {"length past the objects",
         binaryPlist({object(0xD1, "\x01\x02"), object(0x5F, "\x13\x7f"), object(0x09)})},
        {"reference to a missing object",
         binaryPlist({object(0xD1, "\x01\x07"), object(0x51, "k"), object(0x09)})},
        {"key that is no string",
         binaryPlist({object(0xD1, "\x01\x02"), object(0x10, "\x05"), object(0x09)})},
        {"ASCII key with a NUL",
         binaryPlist({object(0xD1, "\x01\x02"), object(0x53, "k\0k"s), object(0x09)})},
        {"UTF-16 key with a NUL",
         binaryPlist({object(0xD1, "\x01\x02"), object(0x62, "\0k\0\0"s), object(0x09)})},
        {"array holding itself",
         binaryPlist({object(0xD1, "\x01\x02"), object(0x51, "k"), object(0xA1, "\x02")})},
        {"arrays holding each other", binaryPlist({object(0xD1, "\x01\x02"), object(0x51, "k"),
                                                   object(0xA1, "\x03"), object(0xA1, "\x02")})},
        {"dictionary holding itself", binaryPlist({object(0xD1, "\x01\x00"s), object(0x51, "k")})},
        {"null", binaryPlist({object(0xD1, "\x01\x02"), object(0x51, "k"), object(0x00)})},
        {"set", binaryPlist({object(0xD1, "\x01\x02"), object(0x51, "k"), object(0xC1, "\x01")})},
        {"unknown marker",
         binaryPlist({object(0xD1, "\x01\x02"), object(0x51, "k"), object(0x70)})},
        {"thirty-two byte integer", binaryPlist({object(0xD1, "\x01\x02"), object(0x51, "k"),
                                                 object(0x15, std::string(32, '\x01'))})},
        {"three-byte real",
         binaryPlist({object(0xD1, "\x01\x02"), object(0x51, "k"), object(0x21, "\0\0"s)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(platform::linux_host::binaryPropertyListIsSound(c.bytes));
        EXPECT_FALSE(parsePropertyListDictionary(c.bytes));
    }
}

// Nesting and sharing bounded before libplist reads the file: it walks every path anew and
// frees recursively, so these took seconds, or overflowed the stack.
TEST(PropertyList, BinaryNestingAndFanOutAreBounded) {
    using platform::linux_host::binaryPropertyListIsSound;
    constexpr int kLimit = static_cast<int>(platform::linux_host::kMaxPropertyListNesting);
    const std::string deepest = nestedBinary(kLimit);
    EXPECT_TRUE(binaryPropertyListIsSound(deepest));
    auto nested = parsePropertyListDictionary(deepest);
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->count("k"), 1u);

    // 14 references to the next array in each: 41371 arrays on the paths below the dictionary.
    EXPECT_TRUE(binaryPropertyListIsSound(fannedBinary(5, 14)));
    EXPECT_TRUE(parsePropertyListDictionary(fannedBinary(5, 14)).has_value());

    // A deep chain ending in a wide array: few values, but each on a long path.
    Layout layout;
    layout.offsetSize = 4;
    layout.refSize = 4;
    std::vector<std::string> objects = {object(0xD1, bigEndian(1, 4) + bigEndian(2, 4)),
                                        object(0x51, "k")};
    for (int level = 0; level < 4000; ++level)
        objects.push_back(object(0xA1, bigEndian(objects.size() + 1, 4)));
    objects.push_back(
        object(0xAF, "\x12" + bigEndian(60000, 4) + repeated(bigEndian(1, 4), 60000)));
    const std::string deepAndWide = binaryPlist(objects, layout);

    const struct {
        std::string name;
        std::string bytes;
    } refused[] = {
        {"one level too deep", nestedBinary(kLimit + 1)},
        {"sixteen thousand levels", nestedBinary(16000)},
        {"two references a level, 24 levels", fannedBinary(24, 2)},
        {"two references a level, 60 levels", fannedBinary(60, 2)},
        {"one level of 14 references more", fannedBinary(6, 14)},
        {"deep and wide", deepAndWide},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(binaryPropertyListIsSound(c.bytes));
        EXPECT_FALSE(parsePropertyListDictionary(c.bytes));
    }
}

TEST(PropertyList, XmlCheckRefusesNulAndBoundsNesting) {
    using namespace std::string_literals;
    constexpr int kLimit = static_cast<int>(platform::linux_host::kMaxPropertyListNesting);
    // A dictionary with one array nested `arrays` deep, closed or left open.
    auto nested = [](int arrays, bool closed) {
        std::string xml = "<plist version=\"1.0\"><dict><key>k</key>";
        for (int i = 0; i < arrays; ++i) xml += "<array>";
        if (!closed) return xml;
        for (int i = 0; i < arrays; ++i) xml += "</array>";
        return xml + "</dict></plist>";
    };
    const struct {
        std::string name;
        std::string content;
        bool accepted;
    } cases[] = {
        // The installed libplist aborts on reading such a string or key.
        {"NUL in a string",
         "<plist version=\"1.0\"><dict><key>Label</key><string>com.a\0b</string></dict></plist>"s,
         false},
        {"NUL in a key", "<plist version=\"1.0\"><dict><key>La\0bel</key><true/></dict></plist>"s,
         false},
        {"as deep as allowed", nested(kLimit - 1, true), true},
        {"one level too deep", nested(kLimit, true), false},
        // Its recursive freeing overflowed the stack on these.
        {"200000 levels", nested(200000, true), false},
        {"200000 levels never closed", nested(200000, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::linux_host::xmlPropertyListIsSafe(c.content), c.accepted);
        EXPECT_EQ(parsePropertyListDictionary(c.content).has_value(), c.accepted);
    }
}

TEST(PropertyList, HostileFilesNeitherHangNorExhaustMemory) {
    TempDir dir;
    LiveHost host(dir.path());
    // A FIFO would block a plain open until someone writes to it.
    ASSERT_EQ(mkfifo((dir.path() + "/fifo.plist").c_str(), 0644), 0);
    EXPECT_FALSE(host.readPropertyListDictionary("/fifo.plist"));

    // A huge sparse file is refused before it is read.
    const std::string huge = dir.path() + "/huge.plist";
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, 1ull << 32);
    EXPECT_FALSE(host.readPropertyListDictionary("/huge.plist"));

    // Deep nesting is parsed without exhausting the stack.
    std::string deep = "<plist version=\"1.0\"><dict><key>k</key>";
    for (int i = 0; i < 2000; ++i) deep += "<array>";
    for (int i = 0; i < 2000; ++i) deep += "</array>";
    deep += "</dict></plist>";
    auto nested = host.readPropertyListDictionary(dir.write("deep.plist", deep));
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->count("k"), 1u);
}

// What any accepted file gives: text that is valid UTF-8 without a NUL (a NUL would cut a label
// or an argument short), and no deeper nesting than a file may hold. Answers the depth.
std::size_t checkParsedValue(const PlistValue& value, std::size_t depth) {
    auto checkText = [](const std::string& text) {
        EXPECT_TRUE(platform::text::isValidUtf8(text)) << text;
        EXPECT_EQ(text.find('\0'), std::string::npos);
    };
    std::size_t deepest = depth;
    if (const std::string* text = value.asString()) checkText(*text);
    if (const PlistValue::Array* array = value.asArray())
        for (const PlistValue& item : *array)
            deepest = std::max(deepest, checkParsedValue(item, depth + 1));
    if (const PlistValue::Dict* dict = value.asDict())
        for (const auto& [key, item] : *dict) {
            checkText(key);
            deepest = std::max(deepest, checkParsedValue(item, depth + 1));
        }
    return deepest;
}

TEST(PropertyList, MutatedFilesGiveSoundDictionariesOrNothing) {
    TempDir dir;
    LiveHost host(dir.path());
    std::mt19937 random(20240601);
    for (const std::string& original : {kXml, toBinary(kXml)}) {
        const bool binary = original.starts_with("bplist00");
        SCOPED_TRACE(binary ? "binary" : "XML");
        int accepted = 0;
        for (int round = 0; round < 300; ++round) {
            std::string mutated = original;
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i)
                mutated[random() % mutated.size()] = static_cast<char>(random() & 0xff);
            SCOPED_TRACE("round " + std::to_string(round));
            const auto result =
                host.readPropertyListDictionary(dir.write("mutated.plist", mutated));
            // The file gives what its bytes give, every time: nothing is kept between reads.
            EXPECT_EQ(result, parsePropertyListDictionary(mutated));
            EXPECT_EQ(result, host.readPropertyListDictionary("/mutated.plist"));
            if (!result) continue;
            ++accepted;
            // A binary file is parsed only once its structure has been found sound.
            if (mutated.starts_with("bplist00")) {
                EXPECT_TRUE(platform::linux_host::binaryPropertyListIsSound(mutated));
            }
            const std::size_t depth = checkParsedValue(PlistValue{*result}, 0);
            EXPECT_LE(depth, platform::linux_host::kMaxPropertyListNesting);
        }
        // Most changes land in a value and leave a list that still parses: the checks above ran.
        EXPECT_GT(accepted, 0);
    }
}

}  // namespace
