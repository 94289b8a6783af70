// The main job until the command-line front end exists: opens a message
// area and lists and shows its messages through the exported functions.
//
//   ftnmsg_demo                          create sample areas and show them
//   ftnmsg_demo msg|squish|jam echo|netmail PATH [MAIN-ADDRESS]
//
// PATH is a *.MSG directory or a Squish or JAM base without its extension. A
// given area is only read: its lastread record is not saved. The sample
// areas are stored through the internal message-base layer (storing
// through the exported functions comes later) in a fresh temporary
// directory, removed again at the end.
#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ftnmsg.h"
#include "msgbase/msgbase.h"
#include "platform/fields.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace {

namespace fs = std::filesystem;

// ---- Showing an area through the exported functions ---------------------

// Printable ASCII as it is, line feeds as line ends, every other byte as
// \xNN (a CP866 or UTF-8 text stays readable as bytes on any terminal).
void PrintEscaped(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\n' || (c >= 0x20 && c < 0x7F))
      std::putchar(c);
    else
      std::printf("\\x%02X", c);
  }
}

// Control lines one per line, ^A shown as '@'.
void PrintControl(std::string_view ctrl) {
  std::size_t at = 0;
  while (at < ctrl.size()) {
    std::size_t next = ctrl.find('\x01', at + 1);
    if (next == std::string_view::npos) next = ctrl.size();
    std::string_view line = ctrl.substr(at, next - at);
    if (!line.empty() && line[0] == '\x01') line.remove_prefix(1);
    std::printf("  @");
    PrintEscaped(line);
    std::putchar('\n');
    at = next;
  }
}

std::string Address(const NetAddr& addr) {
  char text[24];
  NetAddrToString(text, addr);
  return text;
}

void PrintHeaderLine(std::uint32_t msgn, const MsgHeader& h) {
  const std::uint32_t attr = h.attr;
  const std::string from(platform::FieldView(h.from));
  const std::string to(platform::FieldView(h.to));
  const std::string subject(platform::FieldView(h.subject));
  std::printf("%5u  %-20.20s %-20.20s %-30.30s%s\n", msgn, from.c_str(),
              to.c_str(), subject.c_str(),
              (attr & MSG_ATTR_READ) != 0 ? "  (read)" : "");
}

void PrintMessage(const AreaEntry& entry, const FtnMessage& m,
                  const MsgHeader& h) {
  const std::uint32_t current = entry.currentMsg;
  const NetAddr orig = h.orig, dest = h.dest;
  const Stamp written = h.dateWritten;
  const std::uint32_t replyTo = h.replyTo;
  char date[20];
  std::printf("\n==== %s message %u of %u ====\n", entry.tag, current,
              static_cast<unsigned>(entry.msgCount));
  std::printf("From:    %s (%s)\n",
              std::string(platform::FieldView(h.from)).c_str(),
              Address(orig).c_str());
  std::printf("To:      %s (%s)\n",
              std::string(platform::FieldView(h.to)).c_str(),
              Address(dest).c_str());
  std::printf("Subject: %s\n",
              std::string(platform::FieldView(h.subject)).c_str());
  // The date text as stored; the packed stamp when there is none.
  const std::string dateText(platform::FieldView(h.dateText));
  std::printf("Date:    %s", dateText.empty() ? StampToString(date, written)
                                              : dateText.c_str());
  if (replyTo != 0) std::printf("   (answers UID %u)", replyTo);
  std::printf("\n");
  if (m.ctrl != nullptr && m.ctrl[0] != '\0') {
    std::printf("Control:\n");
    PrintControl(m.ctrl);
  }
  std::printf("----\n");
  if (m.text != nullptr) PrintEscaped(m.text);
  std::printf("\n----\n");
  if (m.seenBy != nullptr) {
    std::printf("Cut off the end:\n");
    std::string_view block = m.seenBy;
    while (!block.empty()) {
      std::size_t end = block.find('\n');
      end = end == std::string_view::npos ? block.size() : end + 1;
      std::string_view line = block.substr(0, end);
      if (line[0] == '\x01') {
        std::putchar('@');
        line.remove_prefix(1);
      }
      PrintEscaped(line);
      block.remove_prefix(end);
    }
  }
}

// Lists the headers, then shows every message from the lastread position
// on (from the first when there is none). 0 when the area could be read.
int ShowArea(AreaEntry* list, const char* tag, bool saveLastread) {
  int rc = MSG_OpenArea(list, tag, 0);
  if (rc != MSG_OK) {
    std::fprintf(stderr, "%s: cannot open the area (result %d)\n", tag, rc);
    return 1;
  }
  AreaEntry* entry = MSG_FindArea(list, tag);
  std::printf("\n#### %s: %u messages, lastread position %u\n", tag,
              static_cast<unsigned>(entry->msgCount),
              static_cast<unsigned>(entry->currentMsg));
  const std::uint32_t count = entry->msgCount;
  for (std::uint32_t n = 1; n <= count; ++n) {
    MsgHeader h{};
    rc = MSG_ReadHeader(&h, list, tag, n);
    if (rc == MSG_OK)
      PrintHeaderLine(n, h);
    else
      std::printf("%5u  (header cannot be read: result %d)\n", n, rc);
  }

  FtnMessage message{};
  MsgHeader header{};
  // Reading the current message leaves the position where it is, and a
  // position of 0 reads the first message: step onto it instead.
  rc = entry->currentMsg == 0 ? MSG_ReadNext(&message, &header, list, tag)
                              : MSG_ReadAct(&message, &header, list, tag);
  while (rc == MSG_OK || rc == MSG_E_READ) {
    if (rc == MSG_OK)
      PrintMessage(*entry, message, header);
    else
      std::printf("\n==== message %u cannot be read\n",
                  static_cast<unsigned>(entry->currentMsg));
    rc = MSG_ReadNext(&message, &header, list, tag);
  }
  if (rc != MSG_E_NO_NEXT && rc != MSG_E_EMPTY)
    std::printf("\n(stopped: result %d)\n", rc);
  std::free(message.text);  // the record's buffers are the caller's to free
  std::free(message.ctrl);

  rc = MSG_CloseArea(list, tag, saveLastread ? 1 : 0, 0);
  if (rc != MSG_OK) {
    std::fprintf(stderr, "%s: cannot close the area (result %d)\n", tag, rc);
    return 1;
  }
  return 0;
}

AreaEntry MakeEntry(const char* tag, const std::string& path,
                    std::uint16_t storageType, bool echo) {
  AreaEntry e{};
  platform::CopyField(e.tag, tag);
  platform::CopyField(e.path, path);
  e.storageType = storageType;
  e.areaFlags = echo ? echoArea : 0;
  return e;
}

// ---- Sample areas, stored through the internal message-base layer -------

struct SampleMessage {
  const char* from;
  const char* to;
  const char* subject;
  NetAddr orig, dest;
  std::uint32_t replyTo;
  std::string ctrl;  // control lines, each introduced by ^A
  std::string text;  // stored form: lines end with CR
};

Stamp StampOf(int year, int month, int day, int hour, int minute) {
  return Stamp{
      static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
      static_cast<std::uint16_t>((hour << 11) | (minute << 5))};
}

bool StoreSamples(msgbase::Area& area,
                  const std::vector<SampleMessage>& samples) {
  int minute = 0;
  for (const SampleMessage& s : samples) {
    MsgHeader h{};
    h.attr = MSG_ATTR_LOCAL;
    platform::CopyField(h.from, s.from);
    platform::CopyField(h.to, s.to);
    platform::CopyField(h.subject, s.subject);
    h.orig = s.orig;
    h.dest = s.dest;
    const Stamp stamp = StampOf(2024, 3, 5, 13, minute += 7);
    h.dateWritten = stamp;
    h.dateArrived = stamp;
    h.replyTo = s.replyTo;
    char date[20];
    StampToString(date, stamp);
    platform::CopyField(h.dateText, date);

    std::unique_ptr<msgbase::Message> m = area.openMsg(msgbase::kOpenCreate, 0);
    if (!m) return false;
    const auto textLen = static_cast<std::uint32_t>(s.text.size() + 1);
    const auto ctrlLen = static_cast<std::uint32_t>(s.ctrl.size() + 1);
    const std::int16_t status = m->writeMsg(0, &h, s.text.c_str(), textLen,
                                            textLen, ctrlLen, s.ctrl.c_str());
    (void)m->closeMsg();
    if (status != msgbase::kStatusOk) return false;
  }
  return true;
}

bool CreateArea(msgbase::MsgApi& api, const std::string& path,
                std::uint16_t type, const std::vector<SampleMessage>& samples) {
  std::unique_ptr<msgbase::Area> area =
      api.openArea(path, msgbase::kAreaCreate, type);
  if (!area) return false;
  const bool stored = StoreSamples(*area, samples);
  return area->closeArea() == msgbase::kStatusOk && stored;
}

std::vector<SampleMessage> NetmailSamples() {
  return {
      {"Sysop",
       "Grace Lindqvist",
       "Your point setup",
       {2, 5020, 1, 0},
       {2, 5020, 7, 3},
       0,
       "\x01MSGID: 2:5020/1 65e7a001\x01PID: ftnmsg-demo",
       "Hello Grace,\r\rthe point 2:5020/7.3 is set up; poll at will.\r\r"
       "Sysop\r\x01Via 2:5020/1 @20240305.130700 ftnmsg-demo\r"},
      {"Grace Lindqvist",
       "Sysop",
       "Re: Your point setup",
       {2, 5020, 7, 3},
       {2, 5020, 1, 0},
       0,
       "\x01MSGID: 2:5020/7.3 65e7a002\x01REPLY: 2:5020/1 65e7a001",
       "Thanks, it works.\r\x01Via 2:5020/7 @20240305.131400 ftnmsg-demo\r"},
  };
}

std::vector<SampleMessage> EchoSamples() {
  return {
      {"Dmitri Volkov",
       "All",
       "Welcome to the echo",
       {2, 5021, 101, 0},
       {0, 0, 0, 0},
       0,
       "\x01MSGID: 2:5021/101 65e7b001\x01"
       "CHRS: CP866 2",
       // CP866 "Нет" begins with 0x8D: a letter here, not a soft return.
       "Hello All,\r\rCP866: \x8D\xA5\xE2.\r\r--- ftnmsg-demo\r"
       " * Origin: Demo node (2:5021/101)\r"
       "SEEN-BY: 5020/1 5021/101\r\x01PATH: 5021/101\r"},
      {"Grace Lindqvist",
       "Dmitri Volkov",
       "Re: Welcome to the echo",
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       1,
       "\x01PID: ftnmsg-demo",
       // No MSGID: the origin address comes from the origin line.
       " DV> Hello All,\r\rHello Dmitri.\r\r--- ftnmsg-demo\r"
       " * Origin: Somewhere else (2:5020/7.3)\r"
       "SEEN-BY: 5020/1 7\r\x01PATH: 5020/7\r"},
      {"Eve Okafor",
       "All",
       "Latin-1 text",
       {2, 5024, 104, 0},
       {0, 0, 0, 0},
       0,
       "\x01MSGID: 2:5024/104 65e7b003\x01"
       "CHRS: LATIN-1 2",
       // 0x8D is no character in LATIN-1: a soft return, shown as a blank.
       "A line an old editor\x8Dwrapped.\r\r--- ftnmsg-demo\r"
       " * Origin: Third node (2:5024/104)\rSEEN-BY: 5020/1 5024/104\r"},
  };
}

int RunSamples() {
  std::error_code ec;
  std::string pattern =
      (fs::temp_directory_path(ec) / "ftnmsg-demo-XXXXXX").string();
  if (ec || mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot create a temporary directory\n");
    return 1;
  }
  const std::string dir = pattern;
  const std::string netmailPath = dir + "/netmail";
  const std::string echoPath = dir + "/echo";
  const std::string jamPath = dir + "/jam";

  bool created = false;
  {
    std::unique_ptr<msgbase::MsgApi> api = msgbase::CreateMsgApi(
        platform::RealFileSystem(), platform::RealClock());
    if (api->openApi(0, 2) == msgbase::kStatusOk) {
      created =
          CreateArea(*api, netmailPath, msgbase::kTypeMsg, NetmailSamples()) &&
          CreateArea(*api, echoPath, msgbase::kTypeSquish, EchoSamples()) &&
          CreateArea(*api, jamPath, msgbase::kTypeJamEcho, EchoSamples());
      (void)api->closeApi();
    }
  }
  int rc = 1;
  if (!created) {
    std::fprintf(stderr, "cannot create the sample areas in %s\n", dir.c_str());
  } else {
    std::printf(
        "Sample areas in %s: a *.MSG netmail area, a Squish echo area "
        "and a JAM echo area.\n",
        dir.c_str());
    AreaEntry netmail =
        MakeEntry("NETMAIL", netmailPath, MSG_STORAGE_MSG, false);
    AreaEntry echo = MakeEntry("DEMO.ECHO", echoPath, MSG_STORAGE_SQUISH, true);
    AreaEntry jam = MakeEntry("DEMO.JAM", jamPath, MSG_STORAGE_JAM, true);
    netmail.next = &echo;
    echo.next = &jam;
    if (MSG_OpenApi("2:5020/1") != MSG_OK) {
      std::fprintf(stderr, "cannot open the message library\n");
    } else {
      rc = ShowArea(&netmail, "NETMAIL", true) |
           ShowArea(&netmail, "DEMO.ECHO", true) |
           ShowArea(&netmail, "DEMO.JAM", true);
      if (MSG_CloseApi(&netmail) != MSG_OK) rc = 1;
    }
  }
  fs::remove_all(dir, ec);
  return rc;
}

// A given area must be there: opening would otherwise create it.
bool AreaExists(const std::string& path, const std::string& kind) {
  std::error_code ec;
  if (kind == "msg") return fs::is_directory(path, ec);
  const fs::path base(path);
  const fs::path dir = base.has_parent_path() ? base.parent_path() : ".";
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const std::string stem = base.filename().string();
    if (name.size() != stem.size() + 4 || name.compare(0, stem.size(), stem))
      continue;
    std::string ext = name.substr(stem.size());
    for (char& c : ext) c = static_cast<char>(std::tolower(c));
    if (ext == (kind == "jam" ? ".jhr" : ".sqd")) return true;
  }
  return false;
}

int Usage() {
  std::fprintf(stderr,
               "usage: ftnmsg_demo                 (sample areas)\n"
               "       ftnmsg_demo msg|squish|jam echo|netmail PATH "
               "[MAIN-ADDRESS]\n");
  return 2;
}

int RunGiven(int argc, char** argv) {
  const std::string kind = argv[1], flavour = argv[2], path = argv[3];
  if ((kind != "msg" && kind != "squish" && kind != "jam") ||
      (flavour != "echo" && flavour != "netmail"))
    return Usage();
  if (path.empty() || path.size() >= sizeof(AreaEntry{}.path)) return Usage();
  if (!AreaExists(path, kind)) {
    std::fprintf(stderr, "%s: no such %s\n", path.c_str(),
                 kind == "squish" ? "Squish base (PATH.sqd)"
                 : kind == "jam"  ? "JAM base (PATH.jhr)"
                                  : "*.MSG directory");
    return 1;
  }
  const std::uint16_t storage = kind == "squish" ? MSG_STORAGE_SQUISH
                                : kind == "jam"  ? MSG_STORAGE_JAM
                                                 : MSG_STORAGE_MSG;
  AreaEntry area = MakeEntry("AREA", path, storage, flavour == "echo");
  if (MSG_OpenApi(argc > 4 ? argv[4] : "2:5020/1") != MSG_OK) {
    std::fprintf(stderr, "cannot open the message library\n");
    return 1;
  }
  int rc = ShowArea(&area, "AREA", false);
  if (MSG_CloseApi(&area) != MSG_OK) rc = 1;
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return RunSamples();
  if (argc == 4 || argc == 5) return RunGiven(argc, argv);
  return Usage();
}
