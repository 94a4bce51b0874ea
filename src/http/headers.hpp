#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orbik::http {

// True when the two header names are equal ignoring ASCII case.
bool header_name_equals(std::string_view a, std::string_view b) noexcept;

// The text of a header name or value: owned, or borrowed from storage that lives as long as
// the process (a literal, a constant table), so that the fixed fields of a response cost no
// allocation.
class HeaderText {
public:
    HeaderText() = default;
    HeaderText(std::string text) : text_(std::in_place_index<1>, std::move(text)) {}
    // Only a string literal or another constant can be borrowed this way.
    consteval HeaderText(const char* literal) : text_(std::in_place_index<0>, literal) {}
    static HeaderText lasting(std::string_view text) noexcept
    {
        HeaderText t;
        t.text_.emplace<0>(text);
        return t;
    }

    std::string_view view() const noexcept
    {
        if (const auto* borrowed = std::get_if<0>(&text_)) return *borrowed;
        return *std::get_if<1>(&text_);
    }
    operator std::string_view() const noexcept { return view(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return view().empty(); }
    friend bool operator==(const HeaderText& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::string operator+(std::string a, const HeaderText& b) { return a.append(b.view()); }

private:
    std::variant<std::string_view, std::string> text_;
};

struct Header {
    HeaderText name;
    HeaderText value;
};

// An ordered header list: repeated names keep every value in the order received or added.
// Lookups ignore the case of names.
class Headers {
public:
    using const_iterator = std::vector<Header>::const_iterator;

    void add(HeaderText name, HeaderText value);
    // Replaces every field named |name| with one field, placed where the first one stood
    // (at the end when there was none).
    void set(HeaderText name, HeaderText value);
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
