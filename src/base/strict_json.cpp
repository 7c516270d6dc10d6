#include "base/strict_json.hpp"

#include <nlohmann/json.hpp>

namespace velmorant {
namespace {

StrictJson of_kind(StrictJson::Kind kind) {
    StrictJson json;
    json.kind = kind;
    return json;
}

// Builds a StrictJson from nlohmann's SAX events. Refusing an event (false)
// ends the parse at once, so a line nested too deep costs no more than the
// levels that are allowed.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Builder(size_t max_depth) : max_depth_(max_depth) {}

    std::optional<StrictJson> result() { return std::move(root_); }

    bool null() override { return add(StrictJson{}); }
    bool boolean(bool value) override {
        StrictJson json = of_kind(StrictJson::Kind::Bool);
        json.boolean = value;
        return add(std::move(json));
    }
    // Written with a minus sign.
    bool number_integer(number_integer_t) override { return add(of_kind(StrictJson::Kind::OtherNumber)); }
    bool number_unsigned(number_unsigned_t value) override {
        StrictJson json = of_kind(StrictJson::Kind::Unsigned);
        json.unsigned_value = value;
        return add(std::move(json));
    }
    // With a fraction or an exponent, or too large for 64 bits.
    bool number_float(number_float_t, const string_t&) override { return add(of_kind(StrictJson::Kind::OtherNumber)); }
    bool string(string_t& value) override {
        StrictJson json = of_kind(StrictJson::Kind::String);
        json.text = std::move(value);
        return add(std::move(json));
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(StrictJson::Kind::Object); }
    bool key(string_t& key) override {
        open_.back().members.push_back(JsonMember{std::move(key), {}});
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(StrictJson::Kind::Array); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool open(StrictJson::Kind kind) {
        if (open_.size() >= max_depth_) return false;
        open_.push_back(of_kind(kind));
        return true;
    }

    bool close() {
        StrictJson done = std::move(open_.back());
        open_.pop_back();
        return add(std::move(done));
    }

    // Places a finished value in the innermost open container, or at the root.
    bool add(StrictJson value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return true;
        }
        StrictJson& parent = open_.back();
        if (parent.kind == StrictJson::Kind::Array) {
            parent.elements.push_back(std::move(value));
        } else {
            parent.members.back().value = std::move(value);
        }
        return true;
    }

    size_t max_depth_;
    std::vector<StrictJson> open_;
    std::optional<StrictJson> root_;
};

}  // namespace

std::optional<StrictJson> read_strict_json(std::string_view text, size_t max_depth) {
    // nlohmann skips a byte order mark at the start; it is no JSON whitespace.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // nlohmann ends its input at a NUL byte; JSON allows none outside a
    // string, and inside one only escaped.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    Builder builder(max_depth);
    bool parsed = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                                            /*ignore_comments=*/false);
    if (!parsed) return std::nullopt;
    return builder.result();
}

}  // namespace velmorant
