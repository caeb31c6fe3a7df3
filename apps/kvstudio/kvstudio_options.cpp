// SPDX-License-Identifier: GPL-2.0-or-later
#include "kvstudio_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the command line into a KvstudioOptions record and holds the usage text.
// ParseKvstudioOptions walks the arguments once from left to right, stores values as it goes and
// stops at the first bad one with *error set, so a failed call can leave the record partly filled.
// ParseInt, ParseSize and ParseRegion accept a text only as a whole and write their results only
// after their checks pass. Rules that join two options are tested after the walk, so the order of
// the options does not matter.
bool ParseInt(const char* text, int32_t minimum, int32_t maximum, int32_t* out) {
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  // end == text means that no digit was found, and a character left at end means trailing text:
  // "12x" stops at the x and is refused.
  if (end == text || *end != '\0' || value < minimum || value > maximum) {
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

// Takes sides from 16 to 4096. The tighter limits that the usage text gives for --size are not
// tested here; main reports a format that SetVideoFormat refuses.
bool ParseSize(const char* text, int32_t* width, int32_t* height) {
  unsigned w = 0;
  unsigned h = 0;
  char tail = 0;
  // The %c is there to catch trailing text: "320x240" fills two fields and passes, "320x240p"
  // fills three and is refused. A negative side wraps to a huge unsigned value and fails the upper
  // limit.
  if (sscanf(text, "%ux%u%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 4096 || h > 4096) {
    return false;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

// X,Y,W,H with a positive size and the right and bottom edges (X + W,
// Y + H) inside int32_t, as the capture rectangle holds them.
bool ParseRegion(const char* text, KvstudioOptions* options) {
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  int32_t fields[4] = {};
  // The position may be negative, but width and height must be at least 1.
  const int32_t minimum[4] = {kMin, kMin, 1, 1};
  const std::string region = text;
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The last field runs to the end of the text. A fifth number therefore stays in it, as "4,5"
    // in "1,2,3,4,5", and ParseInt refuses it; a missing comma gives npos and is refused too.
    const size_t comma = i < 3 ? region.find(',', start) : region.size();
    if (comma == std::string::npos ||
        !ParseInt(region.substr(start, comma - start).c_str(), minimum[i], kMax, &fields[i])) {
      return false;
    }
    start = comma + 1;
  }
  // Added in 64 bits, because the sum itself could overflow int32_t: X = 2147483647 with W = 1
  // gives 2147483648 and is refused. SwitchSource later does the same sums in 32 bits and depends
  // on this test.
  if (int64_t{fields[0]} + fields[2] > kMax || int64_t{fields[1]} + fields[3] > kMax) {
    return false;
  }
  options->hasRegion = true;
  options->regionX = fields[0];
  options->regionY = fields[1];
  options->regionWidth = fields[2];
  options->regionHeight = fields[3];
  return true;
}

}  // namespace

// The defaults and ranges in this text are written by hand, so they must be changed together with
// KvstudioOptions and the checks below.
const char* KvstudioUsage() {
  return "usage: kvstudio [options]\n"
         "  --source desktop|camera   video source (default desktop)\n"
         "  --region X,Y,W,H          region of the screen to capture (default: the whole screen)\n"
         "  --camera DEVICE           camera for --source camera: its path as --list-devices shows it\n"
         "                            (default: the first camera listed)\n"
         "  --camera-settings         open the camera's settings window once the preview runs\n"
         "  --audio default|tone|HEX  microphone: the server's default, the built-in test tone,\n"
         "                            or a device id (32 hex digits, see --list-devices)\n"
         "  --server URL              publish to this RTMP URL (rtmp://host[:port]/app/stream)\n"
         "  --record FILE             record the broadcast to an FLV file (needs --server)\n"
         "  --snapshot FILE           write a JPEG snapshot just before stopping\n"
         "  --quality 0-3             picture quality level (default 2)\n"
         "  --preview raw|encoded     show the captured or the encoded picture (default encoded)\n"
         "  --window WxH              preview window size (default 320x240)\n"
         "  --size WxH                broadcast picture size, even, 160x120 to 1920x1080 (default 320x240)\n"
         "  --fps N                   broadcast frame rate, 1 to 60 (default 10)\n"
         "  --audio-format RATExCH    AAC stream: 22050, 44100 or 48000 Hz, 1 or 2 channels,\n"
         "                            for example 44100x2 (default 22050x1)\n"
         "  --seconds N               stop cleanly after N seconds\n"
         "  --reconnect N             after a failed connection, publish again up to N times\n"
         "                            (2 s later, each wait 1.5 times the one before)\n"
         "  --list-devices            list cameras and microphones and exit\n"
         "  --stats                   print each statistics event as one line\n"
         "  --help                    this text\n"
         "The desktop is captured through X11 in an X11 session and through the desktop's\n"
         "ScreenCast portal (its own dialog picks a monitor or window) in a Wayland session;\n"
         "KAVO_SCREEN_SOURCE=x11|portal picks one.\n";
}

// Starts at 1 to skip the program name. When an option is repeated, the later value replaces the
// earlier one.
bool ParseKvstudioOptions(int argc, char** argv, KvstudioOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // Fetches the argument after the option and moves i past it, so the loop does not read it as
    // an option. It is taken whatever it looks like: "--record --stats" names a file "--stats" and
    // does not turn statistics on.
    auto value = [&](const char** out) {
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (name == "--help") {
      options->help = true;
    } else if (name == "--list-devices") {
      options->listDevices = true;
    } else if (name == "--camera-settings") {
      options->cameraSettings = true;
    } else if (name == "--stats") {
      options->stats = true;
    } else if (name == "--source") {
      if (!value(&v)) {
        return false;
      }
      options->source = v;
      // The value is stored before it is checked, so on failure the record holds the refused word;
      // main exits without using it.
      if (options->source != "desktop" && options->source != "camera") {
        *error = "--source must be desktop or camera";
        return false;
      }
    } else if (name == "--region") {
      // A missing value ends up with this message too, since it overwrites the one from value().
      // The other options that join both tests in one condition behave alike.
      if (!value(&v) || !ParseRegion(v, options)) {
        *error = "--region must be X,Y,W,H with a positive width and height and X+W, Y+H at most 2147483647";
        return false;
      }
    } else if (name == "--camera") {
      if (!value(&v)) {
        return false;
      }
      options->camera = v;
    } else if (name == "--audio") {
      if (!value(&v)) {
        return false;
      }
      options->audio = v;
      // The exact length matters: ParseDeviceId later reads 16 pairs without checking for the end
      // of the text.
      const bool hex = options->audio.size() == 32 &&
                       options->audio.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
      if (options->audio != "default" && options->audio != "tone" && !hex) {
        *error = "--audio must be default, tone or 32 hex digits";
        return false;
      }
    } else if (name == "--server") {
      if (!value(&v)) {
        return false;
      }
      options->server = v;
    } else if (name == "--record") {
      if (!value(&v)) {
        return false;
      }
      options->record = v;
    } else if (name == "--snapshot") {
      if (!value(&v)) {
        return false;
      }
      options->snapshot = v;
    } else if (name == "--quality") {
      if (!value(&v) || !ParseInt(v, 0, 3, &options->quality)) {
        *error = "--quality must be 0 to 3";
        return false;
      }
    } else if (name == "--preview") {
      if (!value(&v)) {
        return false;
      }
      options->preview = v;
      if (options->preview != "raw" && options->preview != "encoded") {
        *error = "--preview must be raw or encoded";
        return false;
      }
    } else if (name == "--window") {
      if (!value(&v) || !ParseSize(v, &options->windowWidth, &options->windowHeight)) {
        *error = "--window must be WxH";
        return false;
      }
    } else if (name == "--reconnect") {
      if (!value(&v) || !ParseInt(v, 0, 1000, &options->reconnect)) {
        *error = "--reconnect must be a number from 0 to 1000";
        return false;
      }
    } else if (name == "--size") {
      if (!value(&v) || !ParseSize(v, &options->videoWidth, &options->videoHeight)) {
        *error = "--size must be WxH";
        return false;
      }
      // Shared with --fps: one flag covers size and rate, and whichever is not given keeps its
      // default.
      options->hasVideoFormat = true;
    } else if (name == "--fps") {
      if (!value(&v) || !ParseInt(v, 1, 60, &options->frameRate)) {
        *error = "--fps must be 1 to 60";
        return false;
      }
      options->hasVideoFormat = true;
    } else if (name == "--audio-format") {
      unsigned rate = 0, channels = 0;
      char tail = 0;
      // The order of the tests keeps sscanf from seeing a null v. "44100x2" gives rate 44100 and
      // channels 2, while "44100x2k" fills the third field and is refused.
      if (!value(&v) || sscanf(v, "%ux%u%c", &rate, &channels, &tail) != 2 ||
          (rate != 22050 && rate != 44100 && rate != 48000) || (channels != 1 && channels != 2)) {
        *error = "--audio-format must be RATExCHANNELS: 22050, 44100 or 48000 and 1 or 2";
        return false;
      }
      options->hasAudioFormat = true;
      options->sampleRate = static_cast<int32_t>(rate);
      options->channels = static_cast<int32_t>(channels);
    } else if (name == "--seconds") {
      // Zero is refused because in KvstudioOptions it stands for no time limit. The upper limit of
      // 86400 is one day.
      if (!value(&v) || !ParseInt(v, 1, 86400, &options->seconds)) {
        *error = "--seconds must be a positive number";
        return false;
      }
    } else {
      *error = "unknown option " + name;
      return false;
    }
  }
  // Tested after the loop so that --record may stand before --server.
  if (!options->record.empty() && options->server.empty()) {
    *error = "--record needs --server";
    return false;
  }
  return true;
}
