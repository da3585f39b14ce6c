#include "mpvoutput.h"

#include <mpv/client.h>

#include <cstdio>

void setMpvOptions(mpv_handle *core,
                   std::initializer_list<std::pair<const char *, const char *>> options) {
    for (const auto &[name, value] : options) {
        const int rc = mpv_set_option_string(core, name, value);
        if (rc < 0)
            std::fprintf(stderr, "player: option %s=%s refused: %s\n", name, value,
                         mpv_error_string(rc));
    }
}
