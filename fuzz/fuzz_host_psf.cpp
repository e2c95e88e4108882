// Arbitrary bytes as a console font file, plain or gzip: the reader must stay
// inside its buffers and either load 256 glyphs or give a reason.
#include <cstdint>
#include <cstdlib>

#include "platform/host/psf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size)
{
    static PsfFont font;
    static PsfBuffer scratch;
    const PsfStatus status = psf_load(in, size, &font, &scratch);
    const char* why = psf_status_text(status);
    if (status != PsfStatus::loaded && (why == nullptr || why[0] == '\0')) std::abort();
    if (scratch.size > sizeof scratch.data) std::abort();
    return 0;
}
