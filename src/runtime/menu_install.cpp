/*
 * Hands menus to the platform's menu layer on behalf of AppHandle: the menu bar, status-area items
 * and menu listeners. Each install sends a snapshot of the node tree together with the activation
 * callback from menu_activation(). The node is stored in the registry only after the platform
 * accepts it, which keeps the live tree that later changes publish from alive.
 */
#include "runtime/app.hpp"
#include "runtime/app_core.hpp"
#include "runtime/menu_core.hpp"

#include <array>
#include <cstring>

namespace velmorant {
namespace {

// Enough of a PNG's start to know it is one: the signature, then a header
// chunk of 13 bytes naming a picture that is not empty.
bool looks_like_png(const std::vector<uint8_t>& bytes) {
    static constexpr std::array<uint8_t, 16> start{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // 33 bytes is the signature plus a complete header chunk: 4 bytes of length, 4 of type, 13 of
    // data and 4 of CRC.
    if (bytes.size() < 33 || std::memcmp(bytes.data(), start.data(), start.size()) != 0) return false;
    auto word = [&bytes](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    // Width and height are the big-endian words at offsets 16 and 20; a zero in either means an
    // empty picture.
    return word(16) != 0 && word(20) != 0;
}

}  // namespace

const std::shared_ptr<AppCore>& MenuAccess::core(const AppHandle& app) { return app.core_; }

std::expected<void, std::string> AppHandle::set_menu(const Menu& bar) const {
    const std::shared_ptr<MenuNode>& node = MenuAccess::node(bar);
    auto shown = core_->platform->menus().set_menu_bar(node->snapshot(), menu_activation(core_));
    // On failure the previous bar stays recorded in the registry, and the error is passed on.
    if (!shown) return shown;
    core_->menus.bar = node;
    return {};
}

std::expected<void, std::string> AppHandle::add_status_item(StatusItemBuilder builder) const {
    if (!looks_like_png(builder.icon_png)) {
        return std::unexpected(std::string("the status item's icon is not a PNG image"));
    }
    // Without a menu, the item gets an empty one, so the registry always keeps a node for each
    // status item.
    Menu menu = builder.menu ? std::move(*builder.menu) : Menu::create(*this);
    StatusItemSpec spec;
    spec.id = std::move(builder.id);
    spec.icon_png = std::move(builder.icon_png);
    spec.icon_is_template = builder.icon_is_template;
    spec.tooltip = std::move(builder.tooltip);
    spec.menu = MenuAccess::node(menu)->snapshot();
    auto added = core_->platform->menus().add_status_item(spec, menu_activation(core_));
    if (!added) return added;
    core_->menus.status_menus.push_back(MenuAccess::node(menu));
    // The listener is registered only after the desktop accepted the item, so a failed add leaves
    // no listener behind.
    if (builder.on_menu_event) on_menu_event(std::move(builder.on_menu_event));
    return {};
}

bool AppHandle::status_item_shows() const { return core_->platform->menus().status_item_shows(); }

void AppHandle::on_menu_event(MenuEventListener listener) const { core_->menus.add_listener(std::move(listener)); }

}  // namespace velmorant
