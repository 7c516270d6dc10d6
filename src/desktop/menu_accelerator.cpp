/*
 * Turns accelerator text into an Accelerator. parse_accelerator splits off the key after the last
 * plus and normalises it through key_named, then folds each plus-separated name before it into the
 * modifier bits through modifier_named. Both lookups ignore ASCII case, and the first unknown name
 * ends the parse with an error text that quotes the whole input.
 */
#include "desktop/menu_accelerator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace velmorant {
namespace {

// Ranges of different length compare unequal, so a prefix such as "Ctr" never matches "Ctrl".
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y)); });
}

std::optional<unsigned> modifier_named(std::string_view name) {
    // Several spellings share one bit, so "Ctrl+Control+A" just sets the Control bit twice through
    // the |= below and is no error.
    static constexpr std::array<std::pair<std::string_view, unsigned>, 14> names{{
        {"Shift", Accelerator::Shift},
        {"Ctrl", Accelerator::Control},
        {"Control", Accelerator::Control},
        {"Alt", Accelerator::Alt},
        {"Option", Accelerator::Alt},
        {"Cmd", Accelerator::Command},
        {"Command", Accelerator::Command},
        {"Super", Accelerator::Command},
        {"Meta", Accelerator::Command},
        {"CmdOrCtrl", Accelerator::CommandOrControl},
        {"CmdOrControl", Accelerator::CommandOrControl},
        {"CommandOrCtrl", Accelerator::CommandOrControl},
        {"CommandOrControl", Accelerator::CommandOrControl},
        {"Primary", Accelerator::CommandOrControl},
    }};
    for (const auto& [known, modifier] : names) {
        if (same_name(name, known)) return modifier;
    }
    return std::nullopt;
}

std::optional<std::string> key_named(std::string_view name) {
    // A single visible character is the key itself, upper-cased, so "n" and "N" both give "N"; a
    // lone space fails isgraph and must be written "Space".
    if (name.size() == 1 && std::isgraph(uint8_t(name[0]))) {
        return std::string(1, char(std::toupper(uint8_t(name[0]))));
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> names{{
        {"Backspace", "Backspace"}, {"Delete", "Delete"}, {"Enter", "Enter"}, {"Return", "Enter"}, {"Escape", "Escape"},
        {"Esc", "Escape"},          {"Tab", "Tab"},       {"Space", "Space"}, {"Up", "Up"},        {"Down", "Down"},
        {"Left", "Left"},           {"Right", "Right"},   {"Home", "Home"},   {"End", "End"},      {"PageUp", "PageUp"},
        {"PageDown", "PageDown"},   {"Insert", "Insert"}, {"Plus", "+"},      {"Minus", "-"},
    }};
    for (const auto& [known, key] : names) {
        if (same_name(name, known)) return std::string(key);
    }
    // Function keys are "F" or "f" and one or two digits: "f12" gives 12 and so "F12", "F05" is
    // refused for its leading '0', and "F25" falls outside 1 to 24.
    if (name.size() >= 2 && name.size() <= 3 && (name[0] == 'F' || name[0] == 'f')) {
        int number = 0;
        for (char digit : name.substr(1)) {
            if (!std::isdigit(uint8_t(digit))) return std::nullopt;
            number = number * 10 + (digit - '0');
        }
        if (number >= 1 && number <= 24 && name[1] != '0') return fmt::format("F{}", number);
    }
    return std::nullopt;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    auto invalid = [&](std::string_view why) {
        return std::unexpected(fmt::format("invalid accelerator \"{}\": {}", text, why));
    };
    // The key is what follows the last "+", unless the text ends in "++".
    size_t split = text.ends_with("++") ? text.size() - 2 : text.rfind('+');
    // With no plus, the whole text is the key and there are no modifiers. For example,
    // "Shift+CmdOrCtrl+N" splits at 15, giving key "N" and modifiers "Shift+CmdOrCtrl";
    // "CmdOrCtrl++" splits at 9, giving key "+".
    std::string_view key_text = split == std::string_view::npos ? text : text.substr(split + 1);
    std::string_view modifiers_text = split == std::string_view::npos ? std::string_view() : text.substr(0, split);

    Accelerator accelerator;
    auto key = key_named(key_text);
    // The key is checked before any modifier, so "Foo+Bar" reports the unknown key "Bar" rather
    // than the modifier.
    if (!key) return invalid(key_text.empty() ? "no key" : fmt::format("unknown key \"{}\"", key_text));
    accelerator.key = std::move(*key);

    // Runs only when a plus was found. Each pass takes the name up to the next plus, so a doubled
    // or trailing plus among the modifiers, as in "Ctrl++A", leaves an empty name, which is an
    // unknown modifier.
    while (split != std::string_view::npos) {
        size_t plus = modifiers_text.find('+');
        std::string_view name = modifiers_text.substr(0, plus);
        auto modifier = modifier_named(name);
        if (!modifier) return invalid(fmt::format("unknown modifier \"{}\"", name));
        accelerator.modifiers |= *modifier;
        if (plus == std::string_view::npos) break;
        modifiers_text.remove_prefix(plus + 1);
    }
    return accelerator;
}

}  // namespace velmorant
