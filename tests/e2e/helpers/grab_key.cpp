// Another program that holds a key: grabs one key with modifiers on the X root window, says
// "grabbed" on standard output, and holds it until its standard input closes.
// Usage: grab_key <keysym, e.g. 0x20> <X modifier mask, e.g. 12 for Control+Mod1>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: grab_key <keysym> <modifier mask>\n");
        return 2;
    }
    const auto keysym = static_cast<xcb_keysym_t>(std::stoul(argv[1], nullptr, 0));
    const auto modifiers = static_cast<std::uint16_t>(std::stoul(argv[2], nullptr, 0));
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "grab_key: cannot open the display\n");
        return 1;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* mapping = xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
    if (mapping == nullptr) return 1;
    const int per_key = mapping->keysyms_per_keycode;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    int grabbed = 0;
    for (int key = 0; key < count; ++key) {
        if (symbols[key * per_key] != keysym) continue;
        auto cookie = xcb_grab_key_checked(connection, 1, root, modifiers, static_cast<xcb_keycode_t>(setup->min_keycode + key),
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (auto* error = xcb_request_check(connection, cookie)) {
            std::fprintf(stderr, "grab_key: the grab failed with X error %d\n", error->error_code);
            return 1;
        }
        ++grabbed;
    }
    std::free(mapping);
    if (grabbed == 0) {
        std::fprintf(stderr, "grab_key: no key carries keysym %s\n", argv[1]);
        return 1;
    }
    std::printf("grabbed\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    xcb_disconnect(connection);
    return 0;
}
