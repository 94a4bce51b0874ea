#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    HeaderText(std::string text) : text_(std::in_place_index<k_owned>, std::move(text)) {}
    // Only a string literal or another constant can be borrowed this way.
    consteval HeaderText(const char* literal) : text_(borrow_literal(literal)) {}
    static HeaderText lasting(std::string_view text) noexcept
    {
        HeaderText t;
        t.text_.emplace<k_borrowed>(text);
        return t;
    }

    std::string_view view() const noexcept
    {
        if (const auto* borrowed = std::get_if<k_borrowed_lower>(&text_)) return *borrowed;
        if (const auto* borrowed = std::get_if<k_borrowed>(&text_)) return *borrowed;
        return *std::get_if<k_owned>(&text_);
    }
    operator std::string_view() const noexcept { return view(); }
    std::size_t size() const noexcept { return view().size(); }
    // True when the text is known to hold no ASCII capital (a literal without one), so that
    // a name need not be looked through before it is sent; false means unknown.
    bool known_lower_case() const noexcept { return text_.index() == k_borrowed_lower; }
    bool empty() const noexcept { return view().empty(); }
    friend bool operator==(const HeaderText& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::string operator+(std::string a, const HeaderText& b) { return a.append(b.view()); }

private:
    static constexpr std::size_t k_borrowed = 0, k_owned = 1, k_borrowed_lower = 2;
    // The flag rides in the variant's index: a field stays the size it was.
    using Text = std::variant<std::string_view, std::string, std::string_view>;
    static consteval Text borrow_literal(const char* literal)
    {
        for (const char* c = literal; *c; ++c)
            if (*c >= 'A' && *c <= 'Z') return Text(std::in_place_index<k_borrowed>, literal);
        return Text(std::in_place_index<k_borrowed_lower>, literal);
    }
    Text text_;
};

struct Header {
    // Taking both texts by reference lets the list build a field in place, each text moved once.
    Header(HeaderText&& field_name, HeaderText&& field_value) noexcept
        : name(std::move(field_name)), value(std::move(field_value))
    {}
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
    // Drops every field and keeps the room, for a list that is filled again.
    void clear() noexcept { list_.clear(); }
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
    void append(HeaderText&& name, HeaderText&& value);

    std::vector<Header> list_;
};

} // namespace orbik::http
