// JSON text written as it is produced, laid out exactly as nlohmann's dump(2) lays out the same
// document: a whole model is never built as a tree first, which cost more than the scan behind
// it. Every scalar, strings above all, is still written by nlohmann, so escaping and number
// formatting stay the library's; only the brackets, commas, keys and indents are written here.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class JsonStream {
  public:
    explicit JsonStream(std::string& out) : out_(out) {}

    // Keys are the caller's own plain names: written as they are, without escaping.
    JsonStream& key(std::string_view name) {
        separate();
        out_ += '"';
        out_ += name;
        out_ += "\": ";
        afterKey_ = true;
        return *this;
    }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    void null() { scalar("null"); }
    void value(bool b) { scalar(b ? "true" : "false"); }
    void value(int32_t n) { scalar(std::to_string(n)); }
    void value(int64_t n) { scalar(std::to_string(n)); }
    void value(uint64_t n) { scalar(std::to_string(n)); }
    void value(double d) { scalar(nlohmann::json(d).dump()); }
    void value(std::string_view s) {
        // Printable ASCII other than the quote and the backslash stands for itself in JSON, and
        // most texts are nothing else; anything more goes to nlohmann. Text from other programs:
        // a stray byte becomes U+FFFD rather than aborting the output.
        if (needsNoEscape(s)) {
            separate();
            out_ += '"';
            out_ += s;
            out_ += '"';
            return;
        }
        scalar(nlohmann::json(std::string(s))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    void value(const char* s) { value(std::string_view(s)); }
    void value(const std::string& s) { value(std::string_view(s)); }
    // A value the record may lack: null when absent.
    template <typename T>
    void value(const std::optional<T>& v) {
        if (v)
            value(*v);
        else
            null();
    }

  private:
    static bool needsNoEscape(std::string_view s) {
        for (const char c : s)
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
        return true;
    }
    // Before a member or element: a comma after the one before, a line and the indent.
    void separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (open_.empty()) return;
        out_ += open_.back() ? "\n" : ",\n";
        open_.back() = false;
        out_.append(open_.size() * 2, ' ');
    }
    void open(char bracket) {
        separate();
        out_ += bracket;
        open_.push_back(true);  // true until the first member: an empty one closes on its line
    }
    void close(char bracket) {
        const bool empty = open_.back();
        open_.pop_back();
        if (!empty) {
            out_ += '\n';
            out_.append(open_.size() * 2, ' ');
        }
        out_ += bracket;
    }
    void scalar(std::string_view text) {
        separate();
        out_ += text;
    }

    std::string& out_;
    std::vector<bool> open_;  // per open bracket: nothing written in it yet
    bool afterKey_ = false;
};
