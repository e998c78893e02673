// The station's configuration document ("./config.json"): loaded once at start-up (a complete
// default document is written when there is no usable file), held in memory as one JSON object
// whose members are the top-level sections, changed in place by the services that own the
// sections and written back whole with the crash-safe JSON save.
//
// Lock: m_lock (stl::Mutex, not recursive) guards m_path and m_config during every operation and
// for the whole life of a LockedSection / ConstLockedSection. It is taken after any manager's own
// lock (services save their settings while holding their locks); while it is held no other lock
// of the firmware is taken. Never call another operation of the manager (save, saveIfDirty,
// section access, DeviceInfo::serialize) while holding a locked section on the same thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/mutex.h"
#include "stl/string.h"

namespace stl::parser {
struct JsonLoadReport;
}

namespace zarn {

// The remote-support server address of a generated document (a build setting, empty unless a
// build supplies one); GET /device/support/config reports it for a missing key as well.
const char* defaultSupportServerAddress();

class ConfigManager {
public:
    // Value of the top-level "version" member of a generated document.
    static constexpr const char* CONFIG_VERSION = "1.0";

    // A section held under the manager's lock until this object goes away. Use it for every
    // read or change that must not overlap other threads' access to the document; release it
    // before calling save() or saveIfDirty().
    class LockedSection {
    public:
        LockedSection(LockedSection&& other) noexcept;
        LockedSection& operator=(LockedSection&&) = delete;
        LockedSection(const LockedSection&) = delete;
        LockedSection& operator=(const LockedSection&) = delete;
        ~LockedSection();

        nlohmann::json& get() { return *m_section; }
        nlohmann::json& operator*() { return *m_section; }
        nlohmann::json* operator->() { return m_section; }

    private:
        friend class ConfigManager;
        LockedSection(stl::Mutex& lock, nlohmann::json& section) : m_lock(&lock), m_section(&section) {}

        stl::Mutex* m_lock;
        nlohmann::json* m_section;
    };

    // Read-only counterpart of LockedSection; does not mark the document dirty.
    class ConstLockedSection {
    public:
        ConstLockedSection(ConstLockedSection&& other) noexcept;
        ConstLockedSection& operator=(ConstLockedSection&&) = delete;
        ConstLockedSection(const ConstLockedSection&) = delete;
        ConstLockedSection& operator=(const ConstLockedSection&) = delete;
        ~ConstLockedSection();

        const nlohmann::json& get() const { return *m_section; }
        const nlohmann::json& operator*() const { return *m_section; }
        const nlohmann::json* operator->() const { return m_section; }

    private:
        friend class ConfigManager;
        ConstLockedSection(stl::Mutex& lock, const nlohmann::json& section) : m_lock(&lock), m_section(&section) {}

        stl::Mutex* m_lock;
        const nlohmann::json* m_section;
    };

    static ConfigManager& instance();

    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // Loads the document at `path`, or writes and keeps the default document when nothing is
    // there or what is there (and its backup) cannot be loaded as a JSON object. An unusable file
    // is never overwritten: it is kept beside it as "<path>.broken-<time>" first. When its backup
    // was loaded instead, the file is replaced by that document and one warning says which file
    // is in force and why. Ok also when already initialised.
    stl::ErrorE init(const std::filesystem::path& path);
    bool initialized() const { return m_initialized.load(); }

    // The section `name` under the lock, created as {} when missing; marks the document dirty.
    LockedSection lockSection(const stl::String& name);
    // The array section `name` under the lock; a missing or non-array member becomes [] first.
    // Marks the document dirty.
    LockedSection lockArraySection(const stl::String& name);
    // The section `name` under the lock for reading, or the shared empty object when missing.
    ConstLockedSection lockSectionConst(const stl::String& name) const;

    // Unguarded forms: the lock is held only while the member is looked up, so the caller must
    // make sure that nothing else touches the document while it uses the reference. Prefer the
    // locked forms above.
    nlohmann::json& section(const stl::String& name);
    nlohmann::json& arraySection(const stl::String& name);
    const nlohmann::json& sectionConst(const stl::String& name) const;

    // A copy of the section, or {} when it does not exist.
    nlohmann::json getSection(const stl::String& name) const;
    // Replaces (or creates) the section with a copy of `value`; marks the document dirty.
    void setSection(const stl::String& name, const nlohmann::json& value);

    // Writes the document now. On failure it stays dirty, so the next saveIfDirty tries again.
    stl::ErrorE save();
    // Writes the document only when it is marked dirty; Ok when there is nothing to write.
    stl::ErrorE saveIfDirty();
    // Marks the document dirty without taking the lock.
    void markDirty() { m_dirty.store(true); }
    bool dirty() const { return m_dirty.load(); }

private:
    ConfigManager();

    // These run with m_lock held.
    // Loads the file, or its backup; `report` says which and why not the other.
    stl::ErrorE _load(stl::parser::JsonLoadReport& report);
    // After the backup was loaded in place of the file (which `reason` says is broken): keeps a
    // copy of the file beside it, replaces the file by the loaded document and says so in one
    // warning.
    void _replaceBrokenFile(const std::string& reason, const std::string& backupPath);
    // Gives a section of the wrong JSON kind its defaults, keeps the file as it was aside and
    // says so once. Holds m_lock.
    void _replaceMistypedSections();
    stl::ErrorE _saveLocked();
    stl::ErrorE generateDefaults();
    void generateDefaultSection(const stl::String& name);

    const nlohmann::json& _findConst(const stl::String& name) const;
    nlohmann::json& _objectSection(const stl::String& name);
    nlohmann::json& _arraySection(const stl::String& name);

    static const nlohmann::json s_emptyObject;

    std::filesystem::path m_path;
    nlohmann::json m_config;
    mutable stl::Mutex m_lock;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_dirty{false};
};

}  // namespace zarn
