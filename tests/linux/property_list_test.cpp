// Property-list files: both forms give the same values; anything that is not a readable
// dictionary gives nothing, without crashing or hanging.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/live_host.h"
#include "platform/linux/property_lists.h"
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

// The installed libplist aborts when asked for a string holding a NUL byte; the text ends there,
// as a key's does.
TEST(PropertyList, StringsEndAtANulByte) {
    using namespace std::string_literals;
    const std::string binary =
        binaryPlist({object(0xD1, "\x01\x02"), object(0x55, "Label"), object(0x57, "com.a\0b"s)});
    const struct {
        std::string name;
        std::string content;
    } cases[] = {
        {"xml", "<plist version=\"1.0\"><dict><key>Label</key><string>com.a\0b</string></dict></plist>"s},
        {"binary", binary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dict = parsePropertyListDictionary(c.content);
        ASSERT_TRUE(dict.has_value());
        EXPECT_EQ(*dict, (PlistValue::Dict{{"Label", {std::string("com.a")}}}));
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

TEST(PropertyList, MutatedFilesNeverCrash) {
    TempDir dir;
    LiveHost host(dir.path());
    std::mt19937 random(20240601);
    for (const std::string& original : {kXml, toBinary(kXml)}) {
        for (int round = 0; round < 300; ++round) {
            std::string mutated = original;
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i)
                mutated[random() % mutated.size()] = static_cast<char>(random() & 0xff);
            // Any answer is fine; only a crash or a sanitizer report is a fault.
            auto result = host.readPropertyListDictionary(dir.write("mutated.plist", mutated));
            (void)result;
        }
    }
}

}  // namespace
