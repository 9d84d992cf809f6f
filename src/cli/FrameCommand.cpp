// zq455 frame --bmp FILE: one camera frame, saved as the same 8-bit red-ramp bitmap the
// window's frame view saves, and its place on the camera printed.

#include "Cli.h"
#include "CliOptions.h"

#include "link/ResultCodes.h"
#include "view/BitmapFile.h"
#include "view/FrameView.h"
#include "view/ProfileFile.h"

#include <vector>

namespace zq455::cli {
namespace {

int Frame(TCliSession& session, const std::string& bmp) {
    if (uint32_t code = session.OpenSensor())
        return session.Fail(code);
    std::vector<uint8_t> pixels(VIDEO_FRAME_CAPACITY);
    uint16_t rows = 0, width = 0, top = 0, left = 0;
    if (uint32_t code =
            session.Sensor().GetVideo(pixels.data(), VIDEO_FRAME_CAPACITY, rows, width, top, left))
        return session.Fail(code);
    // As in the window: a frame that does not lie on the camera is a reply of the wrong shape.
    if (!FrameFitsCamera(rows, width, top, left))
        return session.Fail(RESULT_UNKNOWN_ERROR);
    const TFileResult saved = WriteFileAtomically(bmp, EncodeFrameBitmap(width, rows, pixels.data()));
    if (!saved.ok) {
        session.Err() << saved.message << "\n";
        return EXIT_CANT_CREATE;
    }
    session.Out() << "Frame " << width << " x " << rows << " at left " << left << ", top " << top << "\n";
    return 0;
}

} // namespace

TCliCommand FrameCommand() {
    return {"frame", "one camera frame as an 8-bit bitmap, pixels doubled into a black-to-red palette, as the window "
                     "saves it",
            [](CLI::App& app) -> TCommandRun {
                auto bmp = std::make_shared<std::string>();
                app.add_option("--bmp", *bmp, "the bitmap file")->required()->type_name("FILE");
                return [bmp](TCliSession& session) { return Frame(session, *bmp); };
            }};
}

} // namespace zq455::cli
