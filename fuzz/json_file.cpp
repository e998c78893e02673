// JSON files of the station's "/data" tree as the loader reads them (with its fallback to
// the backup), and the configuration readers that take their sections: the button list
// and the typed reads with defaults.
#include <cstddef>
#include <cstdint>

#include "fuzz_file.h"
#include "fuzz_input.h"
#include "parsers/json.h"
#include "zarn/config_safe_load.h"
#include "zarn/zarn_button_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static zarn::fuzz::InputFile file("config.json");
    nlohmann::json document;
    if (stl::parser::JSON_load(file.write(data, size), document) != stl::ErrorE::Ok || !document.is_object()) {
        return 0;
    }
    std::vector<zarn::ButtonConfig> buttons;
    zarn::ButtonManager::parseConfig(document.value("buttons", nlohmann::json()), buttons);
    for (const auto& [name, section] : document.items()) {
        (void)name;
        if (section.is_object()) {
            zarn::config::safeGetBool(section, "enabled", false);
            zarn::config::safeGetString(section, "version", "1.6");
        }
    }
    // What was loaded is saved in the same form again.
    stl::parser::JSON_save(file.write(nullptr, 0), document);
    return 0;
}
