// cloudsim: the local test cloud on 127.0.0.1 for a developer's client. It prints where each part
// listens, writes the client's settings to an environment file when asked, and runs until
// interrupted (or for --seconds).
//
// With the account web service built in (tests/peers/webservice) it runs that too, and hands its
// address to the client through the settings file and, with --client-home, the client's user defaults.
//
//   cloudsim [--account NAME] [--password TEXT] [--service-port PORT] [--queue N] [--queue-step-ms MS]
//            [--rooms N] [--video WxH] [--fps N] [--moving-video] [--no-audio] [--echo-input] [--heartbeat-ms MS]
//            [--fault refuse-login|no-service|silent-audio|drop-video:MS|slow-room:MS|far-rooms:MS|slow-first-picture:MS|
//                     qr-first-refused|qr-need-bind|qr-second-refused|no-cloud-disk|cloud-state-refused|
//                     no-current-ip|long-list|world-full-in-session|points-run-out-in-session]...
//            [--qr-scan-ms MS] [--qr-scan-after-page]
//            [--hardware 2,4,5,6] [--no-packages] [--maintenance-room N]... [--hidden-room N]...
//            [--notice TEXT]... [--no-notices] [--notice-flood N] [--session-notice TEXT]... [--session-notice-ms MS] [--points N] [--free-minutes N] [--activity-coins N]
//            [--vip-level N] [--web-fault ENDPOINT:FAULT]... [--offer-update] [--force-update]
//            [--update-package FILE.deb] [--update-signing own|other-key|tampered] [--web-picture FILE]
//            [--client-home DIR] [--env-file PATH] [--seconds N]
//            [--line-delay MS] [--line-jitter MS] [--line-rate MBIT] [--line-loss PERCENT] [--line-seed N]

#include "testcloud.h"

#ifdef QV_CLOUDSIM_WEB
#include <QFile>
#include <QUrl>

#include "WebServicePeer.h"
#include "clientsettings.h"
#include "webupdate.h"
#include "websessions.h"
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Turns the command line into one TestCloudConfig, starts the cloud and, where built in, the
// account web service, then idles until it is told to stop. Options are checked as a whole before
// anything listens, because some depend on others that may come later on the line. The web service
// is started after the cloud and refers to it; the settings for the client are written last, when
// the ports they name are known. This flag is the link from the signal handler to the waiting loop
// in main, and the clean-up after that loop removes the files written for the client.
std::atomic<bool> g_stop{false};

// Only sets the flag, since a signal handler may interrupt code that holds a lock or is inside the
// allocator. Stopping the servers and removing files is left to main, which looks at the flag
// about ten times a second.
void onSignal(int) { g_stop.store(true); }

// Gives back the exit status 2, so that callers can write `return usage(...)`; failures to start
// or to write a file use 1. `why` is read only during the call, which is why callers may pass
// c_str() of a temporary string.
int usage(const char *why)
{
    std::fprintf(stderr,
                 "cloudsim: %s\n"
                 "usage: cloudsim [--account NAME] [--password TEXT] [--service-port PORT] [--queue N]\n"
                 "                [--queue-step-ms MS] [--rooms N] [--video WxH] [--fps N] [--moving-video]\n"
                 "                [--no-audio] [--echo-input] [--heartbeat-ms MS]\n"
                 "                [--fault refuse-login|no-service|silent-audio|\n"
                 "                drop-video:MS|slow-room:MS|far-rooms:MS|slow-first-picture:MS|qr-first-refused|\n"
                 "                qr-need-bind|qr-second-refused|no-cloud-disk|cloud-state-refused|\n"
                 "                no-current-ip|long-list|world-full-in-session|points-run-out-in-session]...\n"
                 "                [--qr-scan-ms MS] [--qr-scan-after-page]\n"
                 "                [--hardware 2,4,5,6] [--no-packages]\n"
                 "                [--maintenance-room N]... [--hidden-room N]... [--notice TEXT]... [--no-notices]\n"
                 "                [--notice-flood N]\n"
                 "                [--session-notice TEXT]... [--session-notice-ms MS]\n"
                 "                [--points N] [--free-minutes N] [--activity-coins N] [--vip-level N]\n"
                 "                [--web-fault ENDPOINT:FAULT]... [--offer-update] [--force-update]\n"
                 "                [--update-package FILE.deb] [--update-signing own|other-key|tampered]\n"
                 "                [--web-picture FILE]\n"
                 "                [--client-home DIR] [--env-file PATH] [--seconds N]\n"
                 "                [--line-delay MS] [--line-jitter MS] [--line-rate MBIT] [--line-loss PERCENT]\n"
                 "                [--line-seed N]\n",
                 why);
    return 2;
}

// Takes the text only if all of it is a decimal number from lo to hi, both included; `out` keeps
// its old value otherwise. "12x" fails because parsing stops at the x, and "" fails because
// nothing was parsed. Leading blanks and a sign are accepted, as strtol does.
bool parseInt(const char *text, long lo, long hi, long &out)
{
    char *end = nullptr;
    // strtol reports an overflow through errno but never clears it, so a value left by an earlier
    // call would look like a failure here.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// The counterpart of parseInt for fractions, with the same contract: the whole text, both limits
// included, `out` untouched on failure.
bool parseNumber(const char *text, double lo, double hi, double &out)
{
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // The range is tested as "not inside" on purpose: strtod accepts "nan", for which v < lo and v
    // > hi are both false, so the form used in parseInt would let it through.
    if (errno != 0 || end == text || *end != '\0' || !(v >= lo && v <= hi))
        return false;
    out = v;
    return true;
}

// A value for a shell's '.': single-quoted, with embedded quotes closed and escaped.
std::string shellQuoted(const std::string &v)
{
    std::string out = "'";
    for (char c : v) {
        // Nothing can be escaped inside single quotes, so an embedded quote ends the string, adds
        // an escaped quote and opens the string again: it's becomes 'it'\''s'. Characters such as
        // $ and the backslash need no treatment there.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The client's settings, readable by its owner only (it carries the test account's password).
// Written to a temporary name and renamed, so a reader never sees half a file.
bool writeEnvFile(const std::string &path, const cloudsim::TestCloud &cloud, const std::string &webUrl,
                  const std::string &updateKeyFile)
{
    // The temporary name lies beside the target, so both are on one file system, which rename
    // needs to replace the file in one step.
    const std::string tmp = path + ".tmp";
    // O_TRUNC drops what an interrupted earlier run may have left under the temporary name.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string text;
    text += "QV_TEST_PLATFORM_HOST=127.0.0.1\n";
    text += "QV_TEST_PLATFORM_PORT=" + std::to_string(cloud.platformPort()) + "\n";
    // Account and password are free text from the command line and must be quoted, or a space or $
    // in them would change what the shell reads. The host and port above are plain digits and
    // dots.
    text += "QV_CLOUDSIM_ACCOUNT=" + shellQuoted(cloud.config().account) + "\n";
    text += "QV_CLOUDSIM_PASSWORD=" + shellQuoted(cloud.config().password) + "\n";
    if (!webUrl.empty())
        text += "QV_ACCOUNT_SERVICE_URL=" + shellQuoted(webUrl) + "\n";
    // Only while this cloud offers an update: the client checks packages against this cloud's key.
    if (!updateKeyFile.empty())
        text += "QV_UPDATE_TRUSTED_KEY_FILE=" + shellQuoted(updateKeyFile) + "\n";
    // A short write counts as a failure just as -1 does, since the file would lack its last
    // settings.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // After a failed write the rename is skipped, so a file already at `path` stays as it was.
    return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

// Runs in fixed phases: parse, check the options against each other, start the cloud, start the
// web service, write the client's files, wait, clean up. Returns 0 after an ordinary stop, 1 when
// something cannot start or be written, and 2 through usage() for an option or a file it names
// that cannot be used.
int main(int argc, char **argv)
{
    cloudsim::TestCloudConfig cfg;
    // A person looks at the QR page for a moment before the code counts as scanned.
    cfg.qrScanDelay = std::chrono::milliseconds(3000);
    std::string envFile;
    std::string clientHome;
    // 0 means no time limit; the waiting loop tests for it.
    long seconds = 0;
    std::string updatePackage;
    std::string updateSigning = "own";
    std::string webPicture; // served for every picture of the web service
    std::vector<cloudsim::PlatformEvent> inSession; // events of every session, with its notices
#ifdef QV_CLOUDSIM_WEB
    // Collected here because the web service they are set on does not exist until the cloud has
    // started.
    std::vector<std::pair<std::string, peers::WebServicePeer::Fault>> webFaults;
#endif
    // Options without a value come first and end in `continue`; what gets past them takes the next
    // argument as its value, whatever that looks like: `--account --no-audio` names the account
    // "--no-audio". A repeated option overwrites the earlier one, except those that append to a
    // list, such as --notice.
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--no-audio") {
            cfg.audio = false;
            continue;
        }
        if (opt == "--echo-input") {
            cfg.echoInput = true;
            continue;
        }
        if (opt == "--moving-video") {
            cfg.movingVideo = true;
            continue;
        }
        if (opt == "--offer-update") {
            cfg.offerUpdate = true;
            continue;
        }
        if (opt == "--force-update") {
            cfg.forceUpdate = true;
            continue;
        }
        if (opt == "--no-packages") {
            cfg.catalogue.packages = false;
            continue;
        }
        if (opt == "--no-notices") {
            cfg.catalogue.noNotices = true;
            continue;
        }
        if (opt == "--qr-scan-after-page") {
            cfg.qrScanAfterPage = true;
            continue;
        }
        // Tested before the option's name is looked at, so an unknown option at the very end is
        // also reported as missing its value.
        if (i + 1 >= argc)
            return usage(("missing value for " + opt).c_str());
        // Moves i on to the value, so the loop's own ++i then lands on the next option.
        const char *val = argv[++i];
        long n = 0;
        double x = 0;
        // Any --line-* option puts the line in front of the cloud.
        const auto lineConditions = [&cfg]() -> cloudsim::LineConditions & {
            // Created at the first --line-* option whose value parses and shared by the later
            // ones, so they add up in any order. `--line-seed 7` alone already gives a line, one
            // with no delay, loss or rate limit.
            if (!cfg.line)
                cfg.line = cloudsim::LineConditions{};
            return *cfg.line;
        };
        // Most branches test the name and the value together, so a known option with a value out
        // of range matches none of them and ends in the last else as "bad option or value". A new
        // option must either do the same or report its own error, as --hardware and --video do.
        if (opt == "--account" && *val != '\0') {
            cfg.account = val;
        } else if (opt == "--password" && *val != '\0') {
            cfg.password = val;
        } else if (opt == "--service-port" && parseInt(val, 1, 65531, n)) {
            // The limit of 65531 leaves room for the ports counted up from this one: the audio
            // channel is at base + 4, and 65531 + 4 = 65535 is the highest TCP port.
            cfg.servicePort = static_cast<int>(n);
        } else if (opt == "--queue" && parseInt(val, 0, 10000, n)) {
            cfg.queueLength = static_cast<int>(n);
        } else if (opt == "--queue-step-ms" && parseInt(val, 1, 600000, n)) {
            cfg.queueStep = std::chrono::milliseconds(n);
        } else if (opt == "--rooms" && parseInt(val, 0, 50, n)) {
            cfg.rooms = static_cast<int>(n);
        } else if (opt == "--fps" && parseInt(val, 1, 120, n)) {
            cfg.fps = static_cast<int>(n);
        } else if (opt == "--heartbeat-ms" && parseInt(val, 0, 600000, n)) {
            cfg.heartbeat = std::chrono::milliseconds(n);
        } else if (opt == "--qr-scan-ms" && parseInt(val, 0, 3600000, n)) {
            // Replaces the 3000 ms set at the top of main; 0 is allowed.
            cfg.qrScanDelay = std::chrono::milliseconds(n);
        } else if (opt == "--seconds" && parseInt(val, 0, 86400 * 365, n)) {
            seconds = n;
        } else if (opt == "--env-file" && *val != '\0') {
            envFile = val;
        } else if (opt == "--client-home" && *val != '\0') {
            clientHome = val;
        } else if (opt == "--update-package" && *val != '\0') {
            updatePackage = val;
            // Giving a package is enough to offer the update; --offer-update is not needed as
            // well.
            cfg.offerUpdate = true;
        } else if (opt == "--web-picture" && *val != '\0') {
            // Only the path is kept here; the file is read once the web service runs.
            webPicture = val;
        } else if (opt == "--update-signing"
                   && (std::strcmp(val, "own") == 0 || std::strcmp(val, "other-key") == 0
                       || std::strcmp(val, "tampered") == 0)) {
            // Kept as text and turned into a signing mode only if a package was given. The mapping
            // further down treats anything but the other two names as "own", so a new name has to
            // be added in both places.
            updateSigning = val;
        } else if (opt == "--hardware") {
            const auto set = cloudsim::parseHardwareSet(val);
            if (!set)
                return usage("--hardware wants distinct type ids from 2, 4, 5, 6, separated by commas");
            cfg.catalogue.hardware = *set;
        } else if (opt == "--maintenance-room" && parseInt(val, 1, cloudsim::kMaxRooms, n)) {
            // Only the absolute limit is checked here. Whether the room exists depends on --rooms,
            // which may still follow, so that is left to the trial catalogue after the loop.
            cfg.catalogue.maintenanceRooms.push_back(static_cast<int>(n));
        } else if (opt == "--hidden-room" && parseInt(val, 1, cloudsim::kMaxRooms, n)) {
            cfg.catalogue.hiddenRooms.push_back(static_cast<int>(n));
        } else if (opt == "--notice" && *val != '\0' && std::strlen(val) <= cloudsim::kMaxText) {
            // The limit is on bytes, not characters: a Chinese character in UTF-8 usually takes
            // three of them.
            cfg.catalogue.notices.push_back(val);
        } else if (opt == "--notice-flood" && parseInt(val, 0, 1000000, n)) {
            cfg.catalogue.noticeFlood = static_cast<int>(n);
        } else if (opt == "--session-notice" && *val != '\0' && std::strlen(val) <= cloudsim::kMaxText) {
            cfg.catalogue.sessionNotices.push_back(val);
        } else if (opt == "--session-notice-ms" && parseInt(val, 0, 3600000, n)) {
            cfg.sessionNoticeDelay = std::chrono::milliseconds(n);
        } else if (opt == "--points" && parseInt(val, 0, 100000000, n)) {
            // The upper limit of 100000000 fits in 32 bits, so the cast loses nothing; the same
            // holds for the two balances below.
            cfg.catalogue.balances.points = static_cast<uint32_t>(n);
        } else if (opt == "--free-minutes" && parseInt(val, 0, 100000000, n)) {
            cfg.catalogue.balances.freeMinutes = static_cast<uint32_t>(n);
        } else if (opt == "--activity-coins" && parseInt(val, 0, 100000000, n)) {
            cfg.catalogue.balances.activityCoins = static_cast<uint32_t>(n);
        } else if (opt == "--vip-level" && parseInt(val, 0, 10, n)) {
            cfg.catalogue.balances.vipLevel = static_cast<uint8_t>(n);
        } else if (opt == "--web-fault") {
#ifdef QV_CLOUDSIM_WEB
            const std::string f = val;
            const auto colon = f.find(':');
            // Starts false and stays so when there is no colon or nothing before it, since
            // faultFromName is then not called. The one test below thus refuses a malformed text
            // as well as an unknown fault.
            bool ok = false;
            const auto fault = colon == std::string::npos || colon == 0
                ? peers::WebServicePeer::Fault::None
                : peers::WebServicePeer::faultFromName(QString::fromStdString(f.substr(colon + 1)), &ok);
            // Fault::None is refused even when named correctly, as it would ask for a fault and
            // get none.
            if (!ok || fault == peers::WebServicePeer::Fault::None)
                return usage(("--web-fault wants ENDPOINT:FAULT (ENDPOINT may be *), not " + f).c_str());
            // The text is split at its first colon, so an endpoint cannot contain one.
            webFaults.push_back({f.substr(0, colon), fault});
#else
            return usage("--web-fault: this build has no account web service");
#endif
        } else if (opt == "--line-delay" && parseInt(val, 0, 10000, n)) {
            // No option sets LineConditions::retransmit, so the time-out follows from this delay:
            // --line-delay 40 gives 2 x 40 + 200 = 280 ms.
            lineConditions().delay = std::chrono::milliseconds(n);
        } else if (opt == "--line-jitter" && parseInt(val, 0, 10000, n)) {
            lineConditions().jitter = std::chrono::milliseconds(n);
        } else if (opt == "--line-rate" && parseNumber(val, 0.001, 100000, x)) {
            // 0 is not accepted because LineConditions reads a rate of 0 as no bottleneck; leaving
            // the option out gives that.
            lineConditions().rateMbit = x;
        } else if (opt == "--line-loss" && parseNumber(val, 0, 100, x)) {
            // The option is in percent, the line wants a fraction: 2.5 becomes 0.025, and 100
            // loses each segment.
            lineConditions().loss = x / 100.0;
        } else if (opt == "--line-seed" && parseInt(val, 0, LONG_MAX, n)) {
            lineConditions().seed = static_cast<uint64_t>(n);
        } else if (opt == "--video") {
            int w = 0, h = 0;
            // Catches anything after the height: "1280x720" fills two fields and passes,
            // "1280x720p" fills three and is refused.
            char tail = 0;
            if (std::sscanf(val, "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 3840 || h > 2160 ||
                w % 2 != 0 || h % 2 != 0)
                return usage("--video wants an even WxH from 16x16 to 3840x2160");
            cfg.videoWidth = w;
            cfg.videoHeight = h;
        } else if (opt == "--fault") {
            const std::string f = val;
            const auto colon = f.find(':');
            // Without a colon find() gives npos, and substr(0, npos) is the whole text, so `name`
            // is valid for both kinds of fault.
            const std::string name = f.substr(0, colon);
            long ms = 0;
            // True only with a time from 1 to 3600000 ms after the colon. "slow-room" and
            // "slow-room:" both leave it false, and so fall through to the unknown fault message.
            const bool timed = colon != std::string::npos && parseInt(f.c_str() + colon + 1, 1, 3600000, ms);
            // Faults without a time are compared with the whole text, so "refuse-login:5" is
            // refused instead of having its time ignored. The timed ones differ in where the time
            // goes: drop-video:5000 makes it the delay of its event, while slow-first-picture:5000
            // puts it inside an event whose own delay is 0.
            if (f == "refuse-login")
                cfg.refuseLogin = true;
            else if (f == "no-service")
                cfg.manualQueue = true; // nothing here moves it: connect requests queue for ever
            else if (f == "silent-audio")
                cfg.silentAudio = true;
            else if (f == "qr-first-refused")
                cfg.qrFirstRefused = true;
            else if (f == "qr-need-bind")
                cfg.qrNeedBind = true;
            else if (f == "qr-second-refused")
                cfg.qrSecondRefused = true;
            else if (f == "no-cloud-disk")
                cfg.noCloudDisk = true;
            else if (f == "cloud-state-refused")
                cfg.cloudStateRefused = true;
            else if (f == "no-current-ip")
                cfg.noCurrentIp = true;
            else if (f == "long-list")
                cfg.catalogue.longLists = true;
            else if (f == "world-full-in-session")
                inSession.push_back(cloudsim::event::worldFull());
            else if (f == "points-run-out-in-session")
                inSession.push_back(cloudsim::event::PointsRunningOut{});
            else if (name == "drop-video" && timed)
                cfg.stateEvents.push_back({cloudsim::CloudState::VideoConnected, std::chrono::milliseconds(ms),
                                           cloudsim::event::DropVideo{}});
            else if (name == "slow-first-picture" && timed)
                cfg.stateEvents.push_back({cloudsim::CloudState::VideoConnected, std::chrono::milliseconds(0),
                                           cloudsim::event::HoldPictures{std::chrono::milliseconds(ms)}, 1});
            else if (name == "slow-room" && timed)
                cfg.slowRoomDelay = std::chrono::milliseconds(ms);
            else if (name == "far-rooms" && timed)
                cfg.roomDelay = std::chrono::milliseconds(ms);
            else
                return usage(("unknown fault " + f).c_str());
        } else {
            // Reached by unknown names and by known ones whose value failed its test, hence the
            // message that covers both.
            return usage(("bad option or value: " + opt + " " + val).c_str());
        }
    }

    // The session's faults come with its notices, however late those were asked for.
    for (cloudsim::PlatformEvent &e : inSession)
        cfg.stateEvents.push_back({cloudsim::CloudState::SessionStarted, cfg.sessionNoticeDelay, std::move(e)});

    // Options that only make sense together (a room number against the number of rooms).
    {
        // Built only to read its error() and then dropped, so a bad combination is refused before
        // any port is opened. The vector has one entry for each room; --rooms is limited to 0 to
        // 50, so the cast is sound.
        const cloudsim::Catalogue trial(cfg.catalogue, std::vector<int>(static_cast<size_t>(cfg.rooms), 1));
        if (!trial.error().empty())
            return usage(trial.error().c_str());
    }
#ifdef QV_CLOUDSIM_WEB
    // Lives in main because the web service is handed a pointer to it later and its version and
    // size are printed after that.
    cloudsim::OfferedPackage offeredPackage;
    if (!updatePackage.empty()) {
        const peers::UpdateSigning signing = updateSigning == "other-key" ? peers::UpdateSigning::OtherKey
            : updateSigning == "tampered"                                 ? peers::UpdateSigning::TamperedAfterSigning
                                                                          : peers::UpdateSigning::Own;
        std::string why;
        // Loaded before the cloud starts, so a package that cannot be used ends the run with
        // nothing yet listening.
        if (!cloudsim::loadOfferedPackage(updatePackage, signing, offeredPackage, why))
            return usage(why.c_str());
    }
    // Worked out before any thread starts (it reads the client's rule through the environment).
    const std::string clientDefaults = clientHome.empty() ? std::string() : cloudsim::clientDefaultsPath(clientHome);
#else
    if (!updatePackage.empty() || !webPicture.empty())
        return usage("--update-package, --web-picture: this build has no account web service");
    // scripts/run passes a client home whatever the build has: without a web service there is no
    // address to hand over.
    if (!clientHome.empty())
        std::fprintf(stderr, "cloudsim: this build has no account web service; nothing written below %s\n",
                     clientHome.c_str());
#endif

    cloudsim::TestCloud cloud(cfg);
    if (!cloud.start()) {
        std::fprintf(stderr, "cloudsim: %s\n", cloud.error().c_str());
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    // Writing to a socket whose other end has closed raises SIGPIPE, which would end the whole
    // process by default. Ignored, it leaves the write to fail with EPIPE, which concerns one
    // connection only.
    std::signal(SIGPIPE, SIG_IGN);

    const int base = cloud.serviceBasePort();
    std::printf("cloudsim: platform (login) 127.0.0.1:%d, frontend 127.0.0.1:%d, account \"%s\"\n",
                cloud.platformPort(), cloud.frontendPort(), cfg.account.c_str());
    // The strings made by std::to_string in the arguments live until the end of this statement, so
    // their c_str() may be used here but must not be kept.
    std::printf("cloudsim: cloud computer 127.0.0.1:%d (stream %d and %d, relay %s, audio %s), video %dx%d at %d "
                "fps%s\n",
                base, base, base + 1, cloud.relayPort() ? std::to_string(cloud.relayPort()).c_str() : "not served",
                cfg.audio ? std::to_string(base + 4).c_str() : "off", cfg.videoWidth, cfg.videoHeight, cfg.fps,
                cfg.movingVideo ? ", moving picture (encoder aimed at 20 Mbit/s)" : "");
    for (const cloudsim::Room &r : cloud.rooms()) {
        // Anything other than Open or Maintenance is printed as hidden, so a new room state needs
        // a case of its own here.
        const char *state = r.state == cloudsim::RoomState::Open ? "open"
            : r.state == cloudsim::RoomState::Maintenance       ? "maintenance"
                                                                : "hidden";
        std::printf("cloudsim: room %d \"%s\" (%s %s, %s), speed test 127.0.0.1:%d\n", r.mid, r.name.c_str(),
                    r.province.c_str(), r.city.c_str(), state, r.port);
    }
    // Set only if a --line-* option was given. The loss is turned back into percent for printing,
    // 0.025 into 2.5.
    if (cfg.line) {
        char rate[48] = "no rate limit";
        if (cfg.line->rateMbit > 0)
            std::snprintf(rate, sizeof rate, "%g Mbit/s", cfg.line->rateMbit);
        std::printf("cloudsim: every channel through a line of %lld ms one way (+- %lld ms), %s, %g %% of the segments "
                    "lost (seed %llu)\n",
                    static_cast<long long>(cfg.line->delay.count()), static_cast<long long>(cfg.line->jitter.count()),
                    rate, cfg.line->loss * 100.0, static_cast<unsigned long long>(cfg.line->seed));
    }
    std::printf("cloudsim: queue of %d, %lld ms a place\n", cfg.queueLength, static_cast<long long>(cfg.queueStep.count()));
    const cloudsim::Catalogue &cat = cloud.catalogue();
    std::printf("cloudsim: catalogue: %zu hardware configurations, %zu packages, %zu notices\n", cat.hardware().size(),
                cat.packages().size(), cat.notices().size());

    // Both stay empty in a build without the web service, and the code below reads empty as
    // "none": no line in the settings file and no key file to remove.
    std::string webUrl;
    std::string updateKeyFile;
#ifdef QV_CLOUDSIM_WEB
    // Must be declared after `cloud`. The session source and the sign-in handler below refer to
    // the cloud, and locals are destroyed in reverse order, so the web service goes first.
    peers::WebServiceThread web;
    // The peer is dereferenced from here on without another test, so a null one ends the run here.
    if (!web.start() || web.peer() == nullptr) {
        std::fprintf(stderr, "cloudsim: cannot start the account web service\n");
        return 1;
    }
    // Uses the cloud's own account name and password, so that one set of credentials works at
    // both.
    web.peer()->addAccount(QString::fromStdString(cfg.account), QString::fromStdString(cfg.password),
                           QString::fromStdString(cloud.qrUnionId()));
    web.peer()->setSessionSource(cloudsim::webSessionSource(cloud));
    cloudsim::shareAccount(*web.peer(), cloud);
    for (const auto &[endpoint, fault] : webFaults)
        web.peer()->setFault(QString::fromStdString(endpoint), fault);
    // The WeChat and QQ sign-in pages (the QR code a person scans).
    QObject::connect(web.peer(), &peers::WebServicePeer::requestArrived, web.peer(), [&cloud](const QString &endpoint) {
        // With a direct connection this runs in the thread that emits the signal, so
        // qrPageRequested() has returned before the emitting code goes on. It is therefore called
        // from outside the main thread.
        if (endpoint == QLatin1String("newPcWxLogin/index") || endpoint == QLatin1String("qq/test"))
            cloud.qrPageRequested();
    }, Qt::DirectConnection);
    if (!webPicture.empty()) {
        QFile picture(QString::fromStdString(webPicture));
        if (!picture.open(QIODevice::ReadOnly))
            return usage(("--web-picture: cannot read " + webPicture).c_str());
        // The bytes are read once, so changing the file during a run has no effect on what is
        // served.
        web.peer()->setPictureReply(picture.readAll());
    }
    // A null pointer means an offer without a package of its own.
    cloudsim::applyUpdateOffer(*web.peer(), cfg, updatePackage.empty() ? nullptr : &offeredPackage);
    {
        // The client reaches the account web service over the line too.
        QUrl webAddress = web.baseUrl();
        // Only the port is exchanged; scheme, host and path stay. webUrl has to be taken after
        // this, since it is the address written for the client and one taken earlier would go
        // round the line.
        webAddress.setPort(cloud.throughLine("web", webAddress.port()));
        webUrl = webAddress.toString().toStdString();
    }
    std::printf("cloudsim: account web service %s\n", webUrl.c_str());
    if (cfg.offerUpdate || cfg.forceUpdate) {
        std::printf("cloudsim: offering version %s%s\n",
                    qPrintable(updatePackage.empty() ? cloudsim::offeredVersion() : offeredPackage.version),
                    cfg.forceUpdate ? "; the platform tells every client that signs in it is too old" : "");
        if (!updatePackage.empty())
            std::printf("cloudsim: its package is %s (%lld bytes, signing: %s)\n", updatePackage.c_str(),
                        static_cast<long long>(offeredPackage.bytes.size()), updateSigning.c_str());
        // The client is told which key signs the package only through its settings (the env file).
        if (!envFile.empty()) {
            // With a client home of /tmp/home the key goes to /tmp/home/cloudsim-update-key.pem;
            // without one, an env file /tmp/sim.env gives /tmp/sim.env-update-key.pem.
            updateKeyFile = (clientHome.empty() ? envFile : clientHome + "/cloudsim") + "-update-key.pem";
            std::string why;
            // Written before the settings file that names it, so a client that reads the settings
            // finds the key in place.
            if (!cloudsim::writeUpdateKey(updateKeyFile, web.peer()->publicKeyPem(), why)) {
                std::fprintf(stderr, "cloudsim: %s\n", why.c_str());
                return 1;
            }
            std::printf("cloudsim: the key that signs the package is in %s\n", updateKeyFile.c_str());
        }
    }
    if (!clientHome.empty()) {
        std::string why;
        // Takes the address as the client should use it, through the line's port.
        if (!cloudsim::writeClientServiceUrl(clientDefaults, webUrl, why)) {
            std::fprintf(stderr, "cloudsim: %s\n", why.c_str());
            return 1;
        }
        std::printf("cloudsim: account web service address written to %s\n", clientDefaults.c_str());
        if (!cloudsim::offerClientAccount(clientDefaults, cfg.account, why)) {
            std::fprintf(stderr, "cloudsim: %s\n", why.c_str());
            return 1;
        }
    }
#endif
    // Comes after all the servers have started and appears by a rename, so a script can wait for
    // this file and then start the client at once.
    if (!envFile.empty()) {
        if (!writeEnvFile(envFile, cloud, webUrl, updateKeyFile)) {
            std::fprintf(stderr, "cloudsim: cannot write %s\n", envFile.c_str());
            return 1;
        }
        std::printf("cloudsim: client settings in %s\n", envFile.c_str());
    }
    // Output to a pipe or a file is buffered in blocks; without this, a reader would not see the
    // addresses above while the loop runs.
    std::fflush(stdout);

    // Measured on the steady clock, so setting the system time neither shortens nor lengthens the
    // run. With seconds at 0 this is already past, which is why the loop tests for 0 first.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int tick = 0;
    while (!g_stop.load() && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        // Sets how late a signal or the end of --seconds may be noticed: about 100 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // 100 rounds of 100 ms: about every 10 seconds.
        if (++tick % 100 == 0)
            cloud.forgetClientMessages(); // the peers record everything; a long run must not grow
    }
    std::printf("cloudsim: stopping (video frames sent: %llu)\n", static_cast<unsigned long long>(cloud.framesSent()));
    cloud.stop();
#ifdef QV_CLOUDSIM_WEB
    // Needs the same path and address that were written at the start, so neither may change in
    // between.
    if (!clientHome.empty())
        cloudsim::clearClientServiceUrl(clientDefaults, webUrl);
    web.stop();
#endif
    // The settings name ports that are no longer served and hold the password, so they go with the
    // run. The result is ignored: a file somebody has already removed is no error.
    if (!envFile.empty())
        ::unlink(envFile.c_str());
    // The name is set only on the path that writes the key, so an empty one means there is nothing
    // to remove.
    if (!updateKeyFile.empty())
        ::unlink(updateKeyFile.c_str());
    return 0;
}
