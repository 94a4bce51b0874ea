#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbik::http {

// True when the two header names are equal ignoring ASCII case.
bool header_name_equals(std::string_view a, std::string_view b) noexcept;

struct Header {
    std::string name;
    std::string value;
};

// An ordered header list: repeated names keep every value in the order received or added.
// Lookups ignore the case of names.
class Headers {
public:
    using const_iterator = std::vector<Header>::const_iterator;

    void add(std::string name, std::string value);
    // Replaces every field named |name| with one field, placed where the first one stood
    // (at the end when there was none).
    void set(std::string_view name, std::string value);
    void remove(std::string_view name);
    // The first value of |name|, if any.
    std::optional<std::string_view> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    std::size_t count(std::string_view name) const;

    const_iterator begin() const { return list_.begin(); }
    const_iterator end() const { return list_.end(); }
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    void reserve(std::size_t n) { list_.reserve(n); }

private:
    std::vector<Header> list_;
};

} // namespace orbik::http
