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

void Headers::add(std::string name, std::string value) { list_.push_back({std::move(name), std::move(value)}); }

void Headers::set(std::string_view name, std::string value)
{
    auto first = std::find_if(list_.begin(), list_.end(), [&](const Header& h) { return header_name_equals(h.name, name); });
    if (first == list_.end()) {
        list_.push_back({std::string(name), std::move(value)});
        return;
    }
    first->name = std::string(name);
    first->value = std::move(value);
    auto rest = std::remove_if(first + 1, list_.end(), [&](const Header& h) { return header_name_equals(h.name, name); });
    list_.erase(rest, list_.end());
}

void Headers::remove(std::string_view name)
{
    std::erase_if(list_, [&](const Header& h) { return header_name_equals(h.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const
{
    for (const auto& h : list_)
        if (header_name_equals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

std::size_t Headers::count(std::string_view name) const
{
    return static_cast<std::size_t>(
        std::count_if(list_.begin(), list_.end(), [&](const Header& h) { return header_name_equals(h.name, name); }));
}

} // namespace orbik::http
