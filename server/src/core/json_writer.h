#pragma once
// Writes JSON text straight into a string. Large replies (a view with thousands of nodes and
// edges) are written this way instead of being built as a document first: no tree to allocate,
// copy and free, and the reply exists once.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tsm {

class JsonWriter {
  public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& number(double value); // not finite → null, as JSON has no such numbers
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // Text that already is one JSON value (stored by this service).
    JsonWriter& raw(std::string_view json_text);
    JsonWriter& value(const nlohmann::json& value);

    void reserve(size_t bytes) { m_out.reserve(bytes); }
    const std::string& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

  private:
    void separate();

    std::string m_out;
    std::vector<bool> m_first; // one per open object or array: nothing written in it yet
    bool m_after_key = false;
};

// `text` as a JSON string literal; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

} // namespace tsm
