// The PC speaker: timer channel 2 gives a square wave of 1193182 / divisor Hz
// while the gate is on. Where it sounds is PALVERO_SPEAKER:
//   unset     the sound device through SDL2 when one opens, else the terminal bell
//   sdl       the sound device only
//   wav:FILE  a mono 16-bit WAV file holding exactly what was played, tick by tick
//   bell      one terminal bell when the speaker switches on after a quiet
//             second (once a tune; a tune of ANSI music with its gaps between
//             notes rings once, not once a note)
//   off       nothing
// Sound is made per tick: each serviced tick sounds one tick of the tone that
// stood during it, so a tune of 16 one-tick notes is 16 ticks of audio. In
// the WAV file the silent ticks between two sounds are kept (up to
// kWavGapTicks of them), so rests and the gaps between notes of a tune keep
// their length; the silence before the first sound and after the last is not
// written. No sink ever fails the program, prints, or waits.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "platform/host/host.h"
#include "platform/host/host_line.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kSampleRate = 22050;
constexpr int16_t  kAmplitude = 6000;
constexpr int      kMaxTickSamples = 1300;   // 22050 * 65536 / 1193182 = 1211.07, rounded up
constexpr uint32_t kWavGapTicks = 91;        // 5 s: a longer quiet spell is written as 5 s
constexpr uint32_t kBellQuietTicks = 18;     // a second off before the bell rings again

enum class Sink { unchosen, off, bell, sdl, wav };

struct SpeakerState {
    Sink     sink;
    bool     on;
    uint16_t divisor;
    // Square wave: the phase runs in steps of 2 * 1193182 per sample and the
    // level flips each time it passes rate * divisor (half a period), so the
    // wave is exact in integers.
    uint64_t phase;
    bool     high;
    uint64_t ticks_sounded;    // ticks of sound made so far
    uint64_t samples_made;     // samples made so far: the tick grid, without drift
    uint32_t silent_ticks;     // WAV: quiet ticks since the last sound, written before the next
    uint32_t quiet_ticks;      // ticks serviced with the speaker off since it was last on
    bool     bell_rung;        // the bell has rung since the sink was chosen
    int      wav_fd;
    uint32_t wav_data_bytes;
    SDL_AudioDeviceID sdl_device;
};
SpeakerState sp = {};

int16_t tick_samples[kMaxTickSamples];

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void wav_write_header() {
    uint8_t h[44];
    std::memcpy(h, "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24);
    put_le32(h + 4, 36 + sp.wav_data_bytes);
    put_le32(h + 24, kSampleRate);
    put_le32(h + 28, kSampleRate * 2);
    std::memcpy(h + 32, "\x02\0\x10\0data", 8);
    put_le32(h + 40, sp.wav_data_bytes);
    if (pwrite(sp.wav_fd, h, sizeof h, 0) != ssize_t(sizeof h)) {}
}

bool wav_open(const char* path) {
    sp.wav_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (sp.wav_fd < 0) return false;
    sp.wav_data_bytes = 0;
    wav_write_header();
    lseek(sp.wav_fd, 44, SEEK_SET);
    return true;
}

// Audio back-ends print their own complaints to stderr (ALSA without a card);
// the screen is ours, so they speak to /dev/null.
bool sdl_open() {
    int saved = dup(2);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) dup2(null_fd, 2);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (ok) {
        SDL_AudioSpec want{}, have{};
        want.freq = int(kSampleRate);
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 512;
        sp.sdl_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        ok = sp.sdl_device != 0;
        if (ok) SDL_PauseAudioDevice(sp.sdl_device, 0);
        else SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    if (null_fd >= 0) close(null_fd);
    return ok;
}

void choose_sink() {
    if (sp.sink != Sink::unchosen) return;
    host_speaker_select(std::getenv("PALVERO_SPEAKER"));
}

void ring_bell() {
    if (host_screen_active()) plat_beep();
    else if (isatty(1) && write(1, "\a", 1) != 1) {}
}

// The samples of the next tick on the grid, which moves on by one tick.
int next_tick_samples() {
    uint64_t next = (sp.ticks_sounded + 1) * kSampleRate * kPitTickDivisor / kPitHz;
    int count = int(next - sp.samples_made);
    sp.samples_made = next;
    ++sp.ticks_sounded;
    return count;
}

// One tick of the current tone into tick_samples; returns the sample count.
int make_tick() {
    int count = next_tick_samples();
    uint64_t half_period = uint64_t(kSampleRate) * (sp.divisor ? sp.divisor : 65536u);
    for (int i = 0; i < count; ++i) {
        tick_samples[i] = sp.high ? kAmplitude : int16_t(-kAmplitude);
        sp.phase += 2 * kPitHz;
        while (sp.phase >= half_period) {
            sp.phase -= half_period;
            sp.high = !sp.high;
        }
    }
    return count;
}

void wav_write(const int16_t* samples, int count) {
    ssize_t bytes = ssize_t(count) * 2;
    if (write(sp.wav_fd, samples, size_t(bytes)) == bytes) sp.wav_data_bytes += uint32_t(bytes);
}

}  // namespace

void host_speaker_select(const char* setting) {
    host_speaker_shutdown();
    sp = SpeakerState{};
    sp.wav_fd = -1;
    if (setting == nullptr || *setting == 0) {
        sp.sink = sdl_open() ? Sink::sdl : Sink::bell;
    } else if (std::strcmp(setting, "sdl") == 0) {
        sp.sink = sdl_open() ? Sink::sdl : Sink::off;
    } else if (std::strncmp(setting, "wav:", 4) == 0) {
        sp.sink = wav_open(setting + 4) ? Sink::wav : Sink::off;
    } else if (std::strcmp(setting, "bell") == 0) {
        sp.sink = Sink::bell;
    } else {
        sp.sink = Sink::off;
    }
}

void plat_speaker(uint16_t divisor, bool on) {
    choose_sink();
    if (on && !sp.on) {
        sp.phase = 0;
        sp.high = true;
        if (sp.sink == Sink::bell && (!sp.bell_rung || sp.quiet_ticks >= kBellQuietTicks)) {
            ring_bell();
            sp.bell_rung = true;
        }
        sp.quiet_ticks = 0;
        // A little lead so the next tick's samples arrive before these run out.
        if (sp.sink == Sink::sdl && SDL_GetQueuedAudioSize(sp.sdl_device) == 0) {
            static const int16_t lead[kSampleRate / 50] = {};
            SDL_QueueAudio(sp.sdl_device, lead, sizeof lead);
        }
    }
    if (!on && sp.on && sp.sink == Sink::wav) wav_write_header();   // a complete file after every tune
    sp.on = on;
    sp.divisor = divisor;
}

void host_speaker_tick() {
    if (!sp.on) {
        if (sp.quiet_ticks < kBellQuietTicks) ++sp.quiet_ticks;
        if (sp.sink == Sink::wav && sp.ticks_sounded != 0 && sp.silent_ticks < kWavGapTicks) ++sp.silent_ticks;
        return;
    }
    if (sp.sink == Sink::wav) {
        static const int16_t quiet[kMaxTickSamples] = {};
        for (; sp.silent_ticks != 0; --sp.silent_ticks) wav_write(quiet, next_tick_samples());
        wav_write(tick_samples, make_tick());
    } else if (sp.sink == Sink::sdl) {
        int count = make_tick();
        SDL_QueueAudio(sp.sdl_device, tick_samples, uint32_t(count) * 2);
    }
}

void host_speaker_shutdown() {
    if (sp.sink == Sink::wav && sp.wav_fd >= 0) {
        wav_write_header();
        close(sp.wav_fd);
        sp.wav_fd = -1;
    }
    if (sp.sink == Sink::sdl && sp.sdl_device) {
        SDL_CloseAudioDevice(sp.sdl_device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sp.sdl_device = 0;
    }
    sp.sink = Sink::unchosen;
    sp.on = false;
}
