/*
 * Keeps header fields in one vector, in the order they were added, and finds them by a linear scan
 * that ignores ASCII case. Adding never looks for duplicates, while replacing folds them into the
 * first match. Lookups hand out views into the stored texts, so a view lasts only until the list
 * changes.
 */
#include "http/headers.hpp"

#include <algorithm>

namespace orbik::http {

namespace {
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

bool header_name_equals(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() &&
        std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

namespace {
// Room for a typical response's fields in one allocation, instead of growing one by one.
constexpr std::size_t k_initial_fields = 12;
} // namespace

void Headers::add(HeaderText name, HeaderText value) { append(std::move(name), std::move(value)); }

void Headers::append(HeaderText&& name, HeaderText&& value)
{
    // Only a list without room gets the default: an earlier reserve() by the caller, or the room
    // clear() keeps, is left as it is.
    if (list_.capacity() == 0) list_.reserve(k_initial_fields);
    list_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(HeaderText name, HeaderText value)
{
    // Views |name|'s own text, so it is usable only until |name| is moved from; the second scan
    // therefore compares with the stored name.
    const std::string_view wanted = name;
    auto first =
        std::find_if(list_.begin(), list_.end(), [&](const Header& h) { return header_name_equals(h.name, wanted); });
    if (first == list_.end()) {
        append(std::move(name), std::move(value));
        return;
    }
    first->name = std::move(name);
    first->value = std::move(value);
    const std::string_view kept = first->name;
    auto rest =
        std::remove_if(first + 1, list_.end(), [&](const Header& h) { return header_name_equals(h.name, kept); });
    list_.erase(rest, list_.end());
}

void Headers::remove(std::string_view name)
{
    std::erase_if(list_, [&](const Header& h) { return header_name_equals(h.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const
{
    for (const auto& h : list_)
        if (header_name_equals(h.name, name)) return h.value.view();
    return std::nullopt;
}

std::size_t Headers::count(std::string_view name) const
{
    return static_cast<std::size_t>(
        std::count_if(list_.begin(), list_.end(), [&](const Header& h) { return header_name_equals(h.name, name); }));
}

} // namespace orbik::http
