// The versions of the data a station shares with the other stations of its topological group
// (the card whitelist, the time windows, the shared device settings): per kind the UTC
// milliseconds of its last change where that change was made, kept in the station database
// beside the data. Every local write of such data calls `touch`; a snapshot taken over from
// another station stores that station's version with `set`, so a station whose data is older
// can never roll the group back.
//
// An apply of another station's snapshot runs inside an ApplyScope on its thread: the writes it
// makes there raise no version (the snapshot's is set when it has landed). Every store of shared
// data (cards, time windows, device settings) follows one rule when it replaces its data for an
// apply: under the lock its own local writes take, and so under the same hold as its read of
// what it holds, it first asks `applyStillCurrent`, which turns false once a local write has
// raised the version the apply was decided on; then it changes nothing and answers Busy, and the
// sync manager sends the local data to the group. `settle` sets the snapshot's version only when
// no local write came in meanwhile; otherwise the local write's version stays, above the
// snapshot's, so that its change is the one that spreads.
//
// Lock: s_lock (stl::Mutex, not recursive) makes `touch` one read-modify-write; it is taken
// before the database's lock and nothing else is called under it.
#pragma once

#include <cstdint>

#include "stl/functional.h"
#include "stl/mutex.h"

namespace zarn {

class SharedDataVersions {
public:
    static constexpr const char* kCards = "rfid_cards";
    static constexpr const char* kTimers = "timers";
    static constexpr const char* kDeviceSettings = "device_config";

    using Clock = stl::Function<uint64_t()>;

    SharedDataVersions() = delete;

    // Stations of the previous firmware stamped versions in UTC seconds. A version below this
    // bound is such a seconds one (10^11 ms is a day of 1973, 10^11 s lies millennia ahead).
    static constexpr uint64_t kSecondsVersionBound = 100000000000ULL;
    // A version in milliseconds, as versions are compared.
    static constexpr uint64_t inMillis(uint64_t version)
    {
        return version < kSecondsVersionBound ? version * 1000 : version;
    }

    // A local change of `kind`: its version becomes the current UTC milliseconds, or one above
    // the held version when the clock has not passed it. Returns the new version.
    static uint64_t touch(const char* kind);
    // The stored version; 0 when the kind never changed (or the database is not open).
    static uint64_t get(const char* kind);
    static bool set(const char* kind, uint64_t version);
    // After an apply decided on `held`: stores `applied` when the version is still `held` and
    // returns true. When a local write raised it meanwhile, keeps that version (raised above
    // `applied`, compared in milliseconds, if the clock is behind) and returns false.
    static bool settle(const char* kind, uint64_t held, uint64_t applied);
    // False (and logged) inside an ApplyScope of `kind` once the version has moved from the
    // scope's `held`; true outside one.
    static bool applyStillCurrent(const char* kind);

    // Marks the current thread as applying a snapshot of `kind` decided on version `held`.
    class ApplyScope {
    public:
        ApplyScope(const char* kind, uint64_t held);
        ~ApplyScope();
        ApplyScope(const ApplyScope&) = delete;
        ApplyScope& operator=(const ApplyScope&) = delete;
    };
    // The UTC milliseconds clock (tests); an empty one restores the system clock.
    static void setClock(Clock clock);

private:
    static stl::Mutex s_lock;
    static Clock s_clock;
};

}  // namespace zarn
