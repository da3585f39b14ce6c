#pragma once

namespace tvx::capture {

// Why a recording could not start or ended early, in kinds a window can put
// into words for the user; the error's text keeps the technical detail.
enum class CaptureFault {
    None,
    FolderMissing,     // the storage folder does not exist
    DiskFull,          // no space left (or the quota is used up)
    WriteFailed,       // any other failure to write the file
    NoCamera,          // no video capture device
    DisplayLost,       // the X display cannot be opened or read any more
    ScreenCastEnded,   // the desktop stopped sharing the screen (or its media server went away)
    ScreenCastStalled, // the shared screen sends no pictures: nothing links its stream to ours
    ShareCancelled,    // the user cancelled the desktop's dialog that asks to share the screen
    ShareRefused,      // the desktop refused to share the screen, or its request failed
    ShareNoAnswer,     // the desktop's portal did not answer the request to share the screen
    PortalMissing,     // the desktop has no screen-cast portal
    // No PipeWire media server runs, so the desktop cannot share the screen.
    MediaServerMissing,
    Other,
};

} // namespace tvx::capture
