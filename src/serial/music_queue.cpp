// The music queue: background notes timed by the tick.
#include "serial/music_queue.h"

#include "platform/platform.h"

MusicQueue music_queue = {};

namespace {

void speaker_to(uint16_t divisor) {
    if (divisor == music_queue.sounding) return;
    // Off keeps the last divisor, as the gate does on the PC.
    plat_speaker(divisor != 0 ? divisor : music_queue.sounding, divisor != 0);
    music_queue.sounding = divisor;
}

}  // namespace

bool music_queue_put(const MusicNote& note) {
    if (music_queue.count >= kMusicQueueSize) return false;
    MusicNote& slot = music_queue.notes[(music_queue.head + music_queue.count) % kMusicQueueSize];
    slot = note;
    if (slot.length_counts == 0) slot.length_counts = 1;
    if (slot.sound_counts > slot.length_counts) slot.sound_counts = slot.length_counts;
    ++music_queue.count;
    return true;
}

int music_queue_room() { return kMusicQueueSize - music_queue.count; }

bool music_queue_busy() {
    plat_service();                          // ticks already due may have ended the tune
    return music_queue.count != 0;
}

void music_queue_clear() {
    music_queue.head = 0;
    music_queue.count = 0;
    music_queue.started = false;
    music_queue.position = 0;
    speaker_to(0);
}

// A note queued into an empty queue starts at this tick; later ones start
// where the one before ended, in exact counts, so rounding never accumulates.
// Each change falls on the tick nearest its exact time: the position is
// taken half a tick ahead.
void music_queue_tick() {
    if (music_queue.count == 0) return;
    if (!music_queue.started) {
        music_queue.started = true;
        music_queue.position = 0;
    } else {
        music_queue.position += kMusicTickCounts;
    }
    constexpr uint64_t kHalfTick = kMusicTickCounts / 2;
    while (music_queue.count != 0 &&
           music_queue.position + kHalfTick >= music_queue.notes[music_queue.head].length_counts) {
        music_queue.position -= music_queue.notes[music_queue.head].length_counts;
        music_queue.head = static_cast<uint16_t>((music_queue.head + 1) % kMusicQueueSize);
        --music_queue.count;
    }
    if (music_queue.count == 0) {
        music_queue.started = false;
        music_queue.head = 0;
        speaker_to(0);
        return;
    }
    const MusicNote& note = music_queue.notes[music_queue.head];
    speaker_to(music_queue.position + kHalfTick < note.sound_counts ? note.divisor : 0);
}
