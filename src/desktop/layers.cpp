/*
 * Keeps a panel's layers in one vector indexed by LayerId and animates six keyed properties of a
 * layer. animate_layer writes the model value at once and records an Animation that starts from
 * the value then on screen. presentation_value and presented_layer read a key's running animation
 * instead of the model. set_layer_value and layer_value translate between the keys and the Layer
 * fields.
 */
#include "desktop/layers.hpp"

#include "base/fatal.hpp"

#include <algorithm>

namespace velmorant {
namespace {

void set_layer_value(Layer& layer, std::string_view key, const AnimatedValue& value) {
    if (key == key_alpha) {
        // std::get throws std::bad_variant_access if the value holds a type other than the key's,
        // such as a Point for "alpha".
        layer.alpha = std::get<double>(value);
    } else if (key == key_origin) {
        Point origin = std::get<Point>(value);
        // Only the origin changes; the frame's width and height stay as they are.
        layer.frame.x = origin.x;
        layer.frame.y = origin.y;
    } else if (key == key_background) {
        layer.background = std::get<Colour>(value);
    } else if (key == key_path) {
        layer.path = std::get<Path>(value);
    } else if (key == key_opacity) {
        layer.opacity = std::get<double>(value);
    } else if (key == key_shadow_opacity) {
        layer.shadow_opacity = std::get<double>(value);
    } else {
        fatal("unknown layer key");
    }
}

constexpr std::string_view animated_keys[] = {key_alpha, key_origin,  key_background,
                                              key_path,  key_opacity, key_shadow_opacity};

}  // namespace

LayerId LayerTree::add(LayerId parent, Layer layer) {
    layers.push_back(std::move(layer));
    // Ids are indices into `layers`, and add only appends, so an id stays valid.
    LayerId id = layers.size() - 1;
    layers.at(parent).children.push_back(id);
    return id;
}

bool LayerTree::animating(Instant now) const {
    return std::ranges::any_of(layers, [now](const Layer& layer) {
        // Finished animations stay in the map, so this test checks whether each one is still
        // running, not whether it is present.
        return std::ranges::any_of(layer.animations, [now](const auto& entry) { return entry.second.running(now); });
    });
}

AnimatedValue layer_value(const Layer& layer, std::string_view key) {
    if (key == key_alpha) return layer.alpha;
    if (key == key_origin) return Point{layer.frame.x, layer.frame.y};
    if (key == key_background) return layer.background;
    if (key == key_path) return layer.path;
    if (key == key_opacity) return layer.opacity;
    if (key == key_shadow_opacity) return layer.shadow_opacity;
    fatal("unknown layer key");
}

AnimatedValue presentation_value(const Layer& layer, std::string_view key, Instant now) {
    auto found = layer.animations.find(key);
    if (found == layer.animations.end()) return layer_value(layer, key);
    return presentation(found->second, now);
}

void animate_layer(Layer& layer, std::string_view key, AnimatedValue value, TimingCurve curve, Duration duration,
                   Instant now) {
    // Read before set_layer_value, so the new animation starts from what a running animation shows
    // now, not from the new model value.
    AnimatedValue from = presentation_value(layer, key, now);
    set_layer_value(layer, key, value);
    auto found = layer.animations.find(key);
    if (duration <= Duration::zero()) {
        if (found != layer.animations.end()) layer.animations.erase(found);
        return;
    }
    // Replaces any running animation of the key; the map's std::string key is built from the view.
    layer.animations.insert_or_assign(std::string(key),
                                      Animation{std::move(from), std::move(value), now, duration, curve});
}

Layer presented_layer(const Layer& layer, Instant now) {
    Layer shown = layer;
    for (std::string_view key : animated_keys) {
        // Keys without an animation keep the model values already copied into `shown`.
        if (layer.animations.contains(key)) set_layer_value(shown, key, presentation_value(layer, key, now));
    }
    return shown;
}

}  // namespace velmorant
