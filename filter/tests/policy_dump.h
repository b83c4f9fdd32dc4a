// A loaded policy tree as text, every field a request's checks read, and a
// varied policy file set to load: the loader's answers compared whole.
#pragma once
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "filter/policy_loader.h"
#include "filter/policy_model.h"
#include "platform/event_log.h"

namespace policydump {

inline void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Several sites; URL policies inheriting from each other and from the global
// policy; every section, with names and keys in other letter cases than the
// loader asks for, repeated keys, keys listed twice, files named in another
// case, a missing file and one that cannot be read (a folder by its name).
inline void write_varied_root(const std::filesystem::path& folder) {
  write(folder / "option.ini",
        "[General]\r\nLogDir=/var/log/vg\r\n[EventTypes]\r\nVHB=2,7\r\nvkw=3\r\nVRFC=\r\n"
        "[WEBS]\r\n1=1\r\n2=1\r\n3=1\r\n4=1\r\n1=9\r\n9999=1\r\n5=1\r\n");
  write(folder / "web0.ini",
        "[Buffers]\r\nURL=1,1024\r\nquery=1,2048\r\nHeader=0,5\r\n[Methods]\r\n1=1,get\r\n2=1,POST\r\n"
        "3=1,Head\r\n[Keywords]\r\n1=1,15,<script\r\n2=1,1,../\r\n3=0,1,nothing\r\n"
        "[Shellcode]\r\nURL=1,128,255,300,0\r\nheader=1,1,2,3\r\n[IfFileExist]\r\nCheck=1\r\n"
        "[Errors]\r\n404file=1,1,/err/404.htm\r\n406file=0,2,/blocked.htm\r\n"
        "[Variables]\r\nsessionid=1\r\nSESSIONID=2\r\nuser=abc\r\n");
  // Site 1: a chain of URL policies, one listed before its parent.
  write(folder / "web1.ini",
        "[web]\r\nRFCCheck=0\r\nRFCLog=1\r\nTestMode=1\r\n[URL]\r\n1=root,0,/\r\n3=deep,2,/app/admin/\r\n"
        "2=app,1,/App/\r\n4=gone,1,/gone/\r\n[Folders]\r\n0=1,/srv/One\r\n1=0,/srv/off\r\n2=1,/srv/Two\r\n"
        "3=1,/SRV/ONE\r\n");
  write(folder / "root.ini",
        "[buffers]\r\nCookie=1,4096\r\n[KEYWORDS]\r\n1=1,2,select "
        "\r\n2=0,1,../\r\n[ifFileExist]\r\ncheck=0\r\n");
  write(folder / "APP.ini",
        "[Keywords]\r\n1=1,4,UNION\r\n1=1,4,ignored\r\n2=1,8,drop table\r\n[dynamickeyword]\r\n1=1,2,dyn\r\n"
        "[Methods]\r\n1=0,GET\r\n2=1,put\r\n[Variables]\r\nsessionid=9\r\nlang=en\r\n");
  write(folder / "deep.ini",
        "[Shellcode]\r\nQuery=1,200,201\r\n[Errors]\r\n404FILE=0,2,/"
        "deep404.htm\r\n[Keywords]\r\n1=1,1,union\r\n"
        "[IfFileExist]\r\nOther=1\r\n");
  // gone.ini is missing.
  // Site 2: names in another case than on disk, an entry without a prefix.
  write(folder / "Web2.INI", "[url]\r\n1=Mixed,0,\r\n2=mixed,1,/m/\r\n[Folders]\r\n0=1,/srv/m\r\n");
  write(folder / "mixed.INI", "[Buffers]\r\nURL=1,77\r\n[Keywords]\r\n1=1,15,Mixed Case\r\n");
  // Site 3: a URL policy file that cannot be read, and a key outside 1..n.
  write(folder / "web3.ini", "[url]\r\n1=ok3,0,/\r\n2=dir3,1,/d/\r\n7=ok3,1,/x/\r\n");
  write(folder / "ok3.ini", "[Keywords]\r\n1=1,15,three\r\n");
  std::filesystem::create_directories(folder / "dir3.ini");
  // Site 4 has no file at all.
  // Site 5: a key list longer than a profile read's buffer (cut within a
  // name), and a key holding a NUL (the key list splits it in two names).
  write(folder / "web5.ini", "[url]\r\n1=long,0,/\r\n2=nul,1,/n/\r\n");
  std::string methods = "[Methods]\r\n";
  for (int k = 0; k < 1000; ++k) {
    char key[64];
    std::snprintf(key, sizeof key, "method-key-with-a-long-name-%04d", k);
    methods += std::string(key) + "=1,M" + std::to_string(k) + "\r\n";
  }
  write(folder / "long.ini", methods + "METHOD-KEY-WITH-A-LON=1,CUTNAME\r\n");
  static const char nulKeys[] = "[Keywords]\r\nab\0c=1,1,nul\r\nab=1,2,abkw\r\nc=1,4,ckw\r\n";
  write(folder / "nul.ini", std::string(nulKeys, sizeof nulKeys - 1) + "[IfFileExist]\r\nx=1\r\ncheck=0\r\n");
}

// The same set after an edit of two files.
inline void change_varied_root(const std::filesystem::path& folder) {
  write(folder / "APP.ini", "[Keywords]\r\n1=1,4,changed\r\n[Methods]\r\n1=1,delete\r\n");
  write(folder / "web3.ini", "[url]\r\n1=ok3,0,/\r\n");
}

inline std::string texts(const StringArray& array, bool keywords) {
  std::string out;
  for (uint32_t i = 0; i < array.count; ++i) {
    std::string text(array.strings[i], array.lengths[i]);
    if (keywords) text = std::to_string(static_cast<unsigned char>(text[0])) + ":" + text.substr(1);
    out += "[" + text + "]";
  }
  return out;
}

inline std::string response(const BlockResponse* r) {
  if (r == nullptr) return "none";
  return std::to_string(r->type) + ":" + r->target + ":" + std::to_string(r->pageLength);
}

inline std::string dump_policy(const UrlPolicy& p) {
  std::string out =
      "  prefix=" + std::string(p.urlPrefix) + " notLoaded=" + std::to_string(p.notLoaded) + "\n";
  out += "  limits=";
  for (uint32_t limit : p.limits) out += std::to_string(limit) + ",";
  out += "\n  highbit=";
  for (int t = 0; t < HIGHBIT_TABLES; ++t) {
    out += std::to_string(p.highBitEnabled[t]) + ":";
    for (int b = 0; b < 256; ++b) {
      if (p.highBitFlags[t][b] != 0) out += std::to_string(b) + ",";
    }
    out += ";";
  }
  out += "\n  keywords=" + texts(p.keywords, true) + " matcher=" + (p.keywordMatcher != nullptr ? "1" : "0");
  out += "\n  methods=" + texts(p.methods, false) + "\n  variables=";
  for (ListNode* node = p.variables.sentinel.next; node != nullptr; node = node->next) {
    auto* pair = static_cast<VariablePair*>(node->data);
    out += std::string("[") + pair->name + "=" + pair->value + "]";
  }
  out += "\n  report404=" + std::to_string(p.report404) + " 404=" + response(p.response404) +
         " 406=" + response(p.response406) + " checkFileExists=" + std::to_string(p.checkFileExists) + "\n";
  return out;
}

inline std::string dump_tree(const PolicyRoot* root) {
  if (root == nullptr) return "no tree\n";
  std::string out = "logDir=" + std::string(root->logDir) + "\nevents=";
  for (const EventTypePair& pair : root->eventTypes)
    out += std::to_string(pair.a) + "," + std::to_string(pair.b) + ";";
  out += "\n";
  for (int site = 0; site < MAX_SITES; ++site) {
    const WebPolicy* web = root->webs[site];
    if (web == nullptr) continue;
    out += "site " + std::to_string(site) + " rfcCheck=" + std::to_string(web->rfcCheck) +
           " rfcLog=" + std::to_string(web->rfcLog) + " testMode=" + std::to_string(web->testMode) +
           " folders=" + texts(web->folders, false) + " entries=" + std::to_string(web->entryCount) + "\n";
    for (int slot = 0; slot < web->entryCount; ++slot) out += dump_policy(web->entries[slot]);
  }
  return out;
}

// The event log's entries since `from` (ids and texts, the folder's path
// replaced by "<folder>").
inline std::string dump_events(size_t from, const std::string& folder) {
  std::string out;
  auto entries = platform::read_event_log();
  for (size_t i = from; i < entries.size(); ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", entries[i].id);
    out += id;
    std::string text = entries[i].data;
    for (const std::string& piece : entries[i].strings) text += " " + piece;
    for (size_t at; (at = text.find(folder)) != std::string::npos;)
      text.replace(at, folder.size(), "<folder>");
    out += " " + text;
    out += "\n";
  }
  return out;
}

// Loads the varied set, then again after its edit: the trees and what the
// loads logged, as text.
inline std::string load_varied_root(const std::filesystem::path& folder) {
  write_varied_root(folder);
  size_t before = platform::read_event_log().size();
  LoadPolicies();
  std::string out =
      "first load\n" + dump_tree(currentPolicyRoot.load()) + dump_events(before, folder.string());
  change_varied_root(folder);
  before = platform::read_event_log().size();
  LoadPolicies();
  out += "after the edit\n" + dump_tree(currentPolicyRoot.load()) + dump_events(before, folder.string());
  return out;
}

}  // namespace policydump
