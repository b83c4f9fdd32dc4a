// A long keyword list as a site might keep one: real attack strings first,
// then the variants attackers send of each kind (other encodings of a tag's
// bracket, quotes and separators before a statement, traversal depths,
// separators before a command), taken a kind at a time in turn so that any
// first part of the list holds every kind. Upper case, as the loader stores
// keywords; every text distinct. Masks by kind, as the demo policy gives
// them: paths, files and encodings for the URL and query string; script,
// SQL and command injection for those and post data; template and lookup
// injection for every part.
#pragma once
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter/policy_model.h"

namespace testpolicy {

// Builds keyword lists of a requested length, each text paired with the mask of request parts it
// is meant for. The helpers in attack_detail each return one kind of text, largely by joining word
// lists through cross. attack_keywords starts from a fixed set and then reads the kinds index by
// index, dropping repeats and stopping at the limit, so the order in which a helper emits its
// texts decides which of them a short list holds. numbered_keywords uses none of this and computes
// each entry from its index. Neither keeps state: the same count gives the same list, and a
// shorter list is the beginning of a longer one.
struct AttackKeyword {
  std::string text;
  uint8_t mask;
};

namespace attack_detail {

using Words = std::vector<std::string>;

// The second words form the outer loop, so the first words change fastest: {"A", "B"} with {"1",
// "2"} gives "A1", "B1", "A2", "B2". Swapping the loops would keep the set but change which texts
// come early, and so what a short list contains. If either side is empty, the result is empty.
inline Words cross(const Words& firsts, const Words& seconds, const std::string& between = "") {
  Words out;
  for (const std::string& second : seconds)
    for (const std::string& first : firsts) out.push_back(first + between + second);
  return out;
}

// Returns 920 texts: 10 openers by 40 tags, 40 closing tags, then 40 tags by 12 attributes. The
// openers change fastest, so the first ten texts are all spellings of the SCRIPT tag, and closing
// tags start at index 400.
inline Words script_tags() {
  const Words tags = {"SCRIPT", "IFRAME",  "FRAME",   "FRAMESET",  "OBJECT",   "EMBED",  "APPLET",
                      "SVG",    "IMG",     "BODY",    "STYLE",     "LINK",     "META",   "BASE",
                      "FORM",   "INPUT",   "ISINDEX", "MARQUEE",   "VIDEO",    "AUDIO",  "SOURCE",
                      "XML",    "XSS",     "BGSOUND", "LAYER",     "ILAYER",   "TABLE",  "DIV",
                      "MATH",   "DETAILS", "IMAGE",   "KEYGEN",    "TEXTAREA", "BUTTON", "PARAM",
                      "HTML",   "ANIMATE", "HANDLER", "PLAINTEXT", "XMP"};
  // Different spellings of one bracket. "%253C" is "%3C" with its percent sign encoded again, so a
  // single decoding still leaves "%3C" and only a second one gives "<".
  const Words openers = {"<", "%3C", "&LT;", "\\X3C", "\\U003C", "&#60;", "&#X3C;", "%253C", "<%00", "+ADW-"};
  Words out = cross(openers, tags);
  for (const std::string& tag : tags) out.push_back("</" + tag + ">");
  const Words attributes = {"SRC=",    "HREF=",   "STYLE=", "ACTION=",     "DATA=",   "BACKGROUND=",
                            "DYNSRC=", "LOWSRC=", "CODE=",  "FORMACTION=", "POSTER=", "XMLNS="};
  // The inner cross puts the bracket on each tag, the outer one adds the attribute after a space:
  // "<SCRIPT SRC=", then "<IFRAME SRC=". Only the plain bracket is used, which keeps this part at
  // 480 texts instead of 4,800.
  for (const std::string& w : cross(cross({"<"}, tags), attributes, " ")) out.push_back(w);
  return out;
}

// Returns 1,404 texts: 54 events by 6 endings (324), then 20 tags by 54 events (1,080). An event
// name is not emitted on its own, only with an ending or behind a tag.
inline Words script_events() {
  const Words events = {"ONLOAD",
                        "ONERROR",
                        "ONMOUSEOVER",
                        "ONMOUSEOUT",
                        "ONMOUSEMOVE",
                        "ONMOUSEDOWN",
                        "ONMOUSEUP",
                        "ONCLICK",
                        "ONDBLCLICK",
                        "ONFOCUS",
                        "ONBLUR",
                        "ONCHANGE",
                        "ONSUBMIT",
                        "ONRESET",
                        "ONSELECT",
                        "ONKEYDOWN",
                        "ONKEYUP",
                        "ONKEYPRESS",
                        "ONABORT",
                        "ONUNLOAD",
                        "ONBEFOREUNLOAD",
                        "ONRESIZE",
                        "ONSCROLL",
                        "ONDRAG",
                        "ONDROP",
                        "ONCOPY",
                        "ONPASTE",
                        "ONCUT",
                        "ONINPUT",
                        "ONINVALID",
                        "ONSEARCH",
                        "ONTOGGLE",
                        "ONWHEEL",
                        "ONANIMATIONSTART",
                        "ONTRANSITIONEND",
                        "ONPOINTERDOWN",
                        "ONPOINTERENTER",
                        "ONPAGESHOW",
                        "ONHASHCHANGE",
                        "ONMESSAGE",
                        "ONSTORAGE",
                        "ONPLAY",
                        "ONPAUSE",
                        "ONENDED",
                        "ONBEGIN",
                        "ONFINISH",
                        "ONSTART",
                        "ONFILTERCHANGE",
                        "ONREADYSTATECHANGE",
                        "ONPROPERTYCHANGE",
                        "ONACTIVATE",
                        "ONBEFOREPRINT",
                        "ONAFTERPRINT",
                        "ONFOCUSIN"};
  // Events change fastest, so indices 0 to 53 all end in "=" and "ONLOAD =" comes at index 54.
  Words out = cross(events, {"=", " =", "%3D", "=\"", "='", "=JAVASCRIPT"});
  const Words tags = {"<BODY ",  "<IMG ",     "<SVG ",      "<IFRAME ",  "<INPUT ", "<DIV ",    "<VIDEO ",
                      "<A ",     "<DETAILS ", "<AUDIO ",    "<MARQUEE ", "<FORM ",  "<OBJECT ", "<EMBED ",
                      "<TABLE ", "<SELECT ",  "<TEXTAREA ", "<BUTTON ",  "<STYLE ", "<SCRIPT "};
  // The tags bring their own trailing space, so cross needs no separator: "<BODY ONLOAD". All
  // twenty tags are paired with ONLOAD before ONERROR begins.
  for (const std::string& w : cross(tags, events)) out.push_back(w);
  return out;
}

// Returns 28 complete texts followed by 18 function names with 6 ways to open a call, 136 in all.
// From round 136 on, this kind has nothing left to give.
inline Words script_calls() {
  Words out = {"JAVASCRIPT:",
               "VBSCRIPT:",
               "LIVESCRIPT:",
               "MOCHA:",
               "DATA:TEXT/HTML",
               "DOCUMENT.COOKIE",
               "DOCUMENT.WRITE",
               "DOCUMENT.DOMAIN",
               "DOCUMENT.LOCATION",
               "WINDOW.LOCATION",
               "WINDOW.OPEN",
               "LOCATION.HREF",
               "INNERHTML",
               "OUTERHTML",
               "STRING.FROMCHARCODE",
               "FROMCHARCODE",
               "-MOZ-BINDING",
               "BEHAVIOR:",
               "XMLHTTPREQUEST",
               "ACTIVEXOBJECT",
               "WSCRIPT.SHELL",
               "__PROTO__",
               "SRCDOC=",
               "FORMACTION=",
               "XLINK:HREF",
               "@IMPORT",
               "URL(JAVASCRIPT",
               "CONSTRUCTOR.CONSTRUCTOR"};
  const Words functions = {
      "EVAL",     "ALERT",   "PROMPT",     "CONFIRM",   "SETTIMEOUT", "SETINTERVAL", "EXPRESSION",
      "IMPORT",   "FETCH",   "ATOB",       "UNESCAPE",  "EXECSCRIPT", "FUNCTION",    "DOCUMENT.WRITELN",
      "TOSTRING", "VALUEOF", "STRING.RAW", "JSON.PARSE"};
  // Gives "EVAL(", "EVAL%28", "EVAL&#40;" and so on. The backtick stands for a call without
  // parentheses, which script allows with a template string.
  for (const std::string& w : cross(functions, {"(", "%28", "`", "&#40;", "\\X28", " ("})) out.push_back(w);
  return out;
}

// Returns 60 names by 8 endings, 480 texts. Names change fastest, so the first 60 texts all end in
// a plain parenthesis.
inline Words sql_functions() {
  const Words functions = {"CHAR",
                           "NCHAR",
                           "CHR",
                           "ASCII",
                           "UNICODE",
                           "SUBSTRING",
                           "SUBSTR",
                           "MID",
                           "CONCAT",
                           "CONCAT_WS",
                           "CONVERT",
                           "CAST",
                           "SLEEP",
                           "BENCHMARK",
                           "PG_SLEEP",
                           "LOAD_FILE",
                           "UPDATEXML",
                           "EXTRACTVALUE",
                           "DBMS_PIPE.RECEIVE_MESSAGE",
                           "UTL_HTTP.REQUEST",
                           "UTL_INADDR.GET_HOST_NAME",
                           "XP_CMDSHELL",
                           "XP_REGREAD",
                           "XP_DIRTREE",
                           "SP_EXECUTESQL",
                           "SP_OACREATE",
                           "SP_MAKEWEBTASK",
                           "OPENROWSET",
                           "OPENQUERY",
                           "OPENDATASOURCE",
                           "USER_NAME",
                           "DB_NAME",
                           "SCHEMA_NAME",
                           "HOST_NAME",
                           "SYSTEM_USER",
                           "SESSION_USER",
                           "CURRENT_USER",
                           "VERSION",
                           "@@VERSION",
                           "DATABASE",
                           "UNHEX",
                           "MD5",
                           "SHA1",
                           "GROUP_CONCAT",
                           "IFNULL",
                           "ISNULL",
                           "COALESCE",
                           "NULLIF",
                           "ELT",
                           "ORD",
                           "RANDOMBLOB",
                           "GTID_SUBSET",
                           "JSON_EXTRACT",
                           "XMLTYPE",
                           "CTXSYS.DRITHSX.SN",
                           "DBMS_XMLGEN.GETXML",
                           "SYS_EVAL",
                           "EXP",
                           "FLOOR",
                           "COUNT"};
  return cross(functions, {"(", " (", "%28", "/**/(", "%20(", "%28%27", "(0X", "('"});
}

inline Words sql_statements() {
  const Words statements = {
      "UNION SELECT",      "UNION ALL SELECT", "INSERT INTO",   "DELETE FROM",      "DROP TABLE",
      "DROP DATABASE",     "TRUNCATE TABLE",   "ALTER TABLE",   "CREATE TABLE",     "EXEC MASTER",
      "EXECUTE IMMEDIATE", "DECLARE @",        "WAITFOR DELAY", "ORDER BY",         "GROUP BY",
      "HAVING 1=1",        "INTO OUTFILE",     "INTO DUMPFILE", "LOAD DATA",        "BULK INSERT",
      "SELECT * FROM",     "AND SLEEP",        "OR SLEEP",      "UPDATE USERS SET", "SHUTDOWN WITH"};
  const Words spaces = {" ", "/**/", "+", "%20"};
  const Words before = {"'", "';",  "\";",    ")",   "');", "1 ",  "' ",  "%27", "%27%20", "/**/", "'/**/",
                        ";", "-1 ", "' AND ", "') ", "\"",  "\")", "'))", "1)",  "1' ",    "%22",  "%27)"};
  Words out;
  for (const std::string& space : spaces) {
    for (const std::string& statement : statements) {
      std::string spaced;
      for (char c : statement) spaced += c == ' ' ? space : std::string(1, c);
      for (const std::string& b : before) out.push_back(b + spaced);
    }
  }
  return out;
}

// Returns 1,640 texts: 200 numbers in 8 forms, then 20 table names in 2 forms.
inline Words sql_tautologies() {
  Words out;
  for (int n = 0; n < 200; ++n) {
    const std::string v = std::to_string(n);
    // For 7, "' OR '7'='7" leaves its last quote open so that the statement's own closing quote
    // completes it, while the forms ending in "--" or "#" turn the rest of the statement into a
    // comment. All eight forms of one number come before the next number.
    for (const std::string& form :
         {"' OR " + v + "=" + v, "\" OR " + v + "=" + v, "' OR '" + v + "'='" + v, "') OR (" + v + "=" + v,
          "' OR " + v + "=" + v + "--", "%27 OR " + v + "=" + v, "' OR " + v + "=" + v + "#",
          "1 OR " + v + "=" + v})
      out.push_back(form);
  }
  const Words tables = {"SYSOBJECTS",    "SYSCOLUMNS",  "SYSUSERS",          "SYSDATABASES",
                        "SYS.OBJECTS",   "SYS.TABLES",  "SYS.USER$",         "DBA_USERS",
                        "MYSQL.USER",    "PG_SHADOW",   "PG_USER",           "PG_CATALOG",
                        "ALL_TABLES",    "ALL_USERS",   "USER_TABLES",       "INFORMATION_SCHEMA",
                        "SQLITE_MASTER", "MSYSOBJECTS", "MSYSACCESSOBJECTS", "MASTER..SYSDATABASES"};
  // These follow the 1,600 numbered forms, so attack_keywords reaches the first table name only in
  // round 1600; a shorter list has none from here.
  for (const std::string& table : tables) {
    out.push_back(table);
    out.push_back("FROM " + table);
  }
  return out;
}

// Returns 816 texts: 48 programs as they are, then each of them behind 16 separators.
inline Words commands() {
  const Words programs = {
      "CMD.EXE",   "CMD /C",   "COMMAND.COM",    "POWERSHELL",  "PWSH ",     "/BIN/SH",   "/BIN/BASH",
      "/BIN/ZSH",  "/BIN/CAT", "/BIN/LS",        "/USR/BIN/ID", "WGET HTTP", "CURL HTTP", "TFTP -I",
      "FTP.EXE",   "NET USER", "NET LOCALGROUP", "NET VIEW",    "NETSTAT -", "IPCONFIG",  "IFCONFIG",
      "WHOAMI",    "UNAME -A", "CAT /ETC/",      "NC -E",       "NCAT ",     "TELNET ",   "PING -",
      "NSLOOKUP ", "CERTUTIL", "BITSADMIN",      "MSHTA",       "RUNDLL32",  "REGSVR32",  "WMIC ",
      "SCHTASKS",  "REG ADD",  "TASKKILL",       "CHMOD 777",   "PERL -E",   "PYTHON -C", "RUBY -E",
      "PHP -R",    "SYSTEM(",  "PASSTHRU(",      "SHELL_EXEC(", "POPEN(",    "PROC_OPEN("};
  Words out = programs;
  // Separators change fastest: from index 48 on come ";CMD.EXE", "|CMD.EXE", "||CMD.EXE", and the
  // next program follows after sixteen texts.
  for (const std::string& w : cross({";", "|", "||", "&&", "&", "`", "$(", "%0A", "%3B", "%7C", "; ",
                                     "%26%26", "%7C%7C", "%0D%0A", "')", "\";"},
                                    programs))
    out.push_back(w);
  return out;
}

// Returns 2,524 texts: 4 short ones, then 6 depths by 14 steps by 30 targets. This is the longest
// kind, so its size sets the number of rounds attack_keywords can run before it gives up.
inline Words traversals() {
  const Words steps = {"../",      "..\\",   "..%2F",           "..%5C",   "%2E%2E/", "%2E%2E%2F", "..%C0%AF",
                       "..%C1%9C", "....//", "%252E%252E%252F", "..%255C", ".%2E/",   "..//",      "..%252F"};
  // No target begins with a slash, because each step already ends in a separator, plain or
  // encoded: "../" and "ETC/PASSWD" join without doubling it.
  const Words targets = {"ETC/PASSWD",
                         "ETC/SHADOW",
                         "ETC/HOSTS",
                         "ETC/GROUP",
                         "ETC/ISSUE",
                         "PROC/SELF/ENVIRON",
                         "PROC/VERSION",
                         "BOOT.INI",
                         "WINDOWS/WIN.INI",
                         "WINNT/WIN.INI",
                         "WINDOWS/SYSTEM32/",
                         "WINNT/SYSTEM32/",
                         "INETPUB/WWWROOT",
                         "WEB-INF/WEB.XML",
                         ".HTACCESS",
                         ".HTPASSWD",
                         ".ENV",
                         ".GIT/CONFIG",
                         "VAR/LOG/",
                         "ROOT/.SSH/",
                         "USR/LOCAL/",
                         "APACHE/LOGS/",
                         "XAMPP/",
                         "REPAIR/SAM",
                         "SYSTEM32/CONFIG/SAM",
                         "AUTOEXEC.BAT",
                         "CONFIG.SYS",
                         "WINNT/REPAIR/",
                         "HOME/",
                         "TMP/"};
  Words out = {"../", "..\\", "/..", "\\.."};
  // Depth is the outermost loop: the 420 paths with one step fill indices 4 to 423, and
  // "../../ETC/PASSWD" comes at 424. Deep paths therefore appear only in long lists.
  for (int depth = 1; depth <= 6; ++depth) {
    for (const std::string& step : steps) {
      std::string path;
      // One path repeats a single step; spellings are not mixed within it.
      for (int d = 0; d < depth; ++d) path += step;
      for (const std::string& target : targets) out.push_back(path + target);
    }
  }
  return out;
}

// Holds 35 texts, so it is used up after round 34. Its first four are also in the fixed set of
// attack_keywords and are skipped when their turn comes.
inline Words files_and_encodings() {
  return {"%00",        "%U",         ".HTR",       "::$DATA",    ".IDA",        ".IDQ",      ".PRINTER",
          ".HTW",       ".ASA",       ".BAK",       ".OLD",       ".INC",        "+.HTR",     "%2B.HTR",
          "/_VTI_BIN/", "/_VTI_PVT/", "/SCRIPTS/",  "/MSADC/",    "/IISADMPWD/", "/CGI-BIN/", "/IISSAMPLES/",
          "SHTML.DLL",  "OWSSVR.DLL", "GLOBAL.ASA", "WEB.CONFIG", "%C0%AF",      "%C1%9C",    "%255C",
          "%252F",      "%E0%80%AF",  "%0D%0A",     "\\X00",      "ROOT.EXE",    "NC.EXE",    "TFTP.EXE"};
}

// Returns 54 texts: 27 complete ones, then 3 lookup openings by 9 schemes.
inline Words lookups() {
  Words out = {"() {",
               "${ENV:",
               "${SYS:",
               "${LOWER:",
               "${UPPER:",
               "${::-",
               "%{(#",
               "{{7*7}}",
               "#{7*7}",
               "${7*7}",
               "<%=",
               "<?PHP",
               "<?=",
               "<!ENTITY",
               "<!DOCTYPE",
               "FILE:///",
               "GOPHER://",
               "DICT://",
               "PHP://FILTER",
               "PHP://INPUT",
               "DATA://",
               "EXPECT://",
               "ZIP://",
               "PHAR://",
               "JAR:FILE",
               "169.254.169.254",
               "METADATA.GOOGLE.INTERNAL"};
  for (const std::string& w : cross(
           {"${JNDI:", "${JNDI:${LOWER:", "%24%7BJNDI:"},
           {"LDAP://", "LDAPS://", "RMI://", "DNS://", "IIOP://", "CORBA://", "NDS://", "HTTP://", "NIS://"}))
    out.push_back(w);
  return out;
}

}  // namespace attack_detail

// The first `count` keywords of the list; throws when it holds fewer.
inline std::vector<AttackKeyword> attack_keywords(size_t count) {
  using namespace attack_detail;
  // The masks are bits joined by or. PATHS leaves out headers and post data, INJECTION leaves out
  // headers only.
  const uint8_t PATHS = MASK_URL | MASK_QUERY;
  const uint8_t INJECTION = MASK_URL | MASK_QUERY | MASK_POST;
  const uint8_t EVERY_PART = MASK_URL | MASK_QUERY | MASK_HEADERS | MASK_POST;
  // The order here is the order within a round. It settles which kinds get the last places when
  // count is reached in mid-round, and whose mask a text gets when two kinds offer it in the same
  // round.
  const std::vector<std::pair<Words, uint8_t>> kinds = {
      {script_tags(), INJECTION},   {sql_statements(), INJECTION},  {traversals(), PATHS},
      {script_events(), INJECTION}, {commands(), INJECTION},        {sql_functions(), INJECTION},
      {script_calls(), INJECTION},  {sql_tautologies(), INJECTION}, {files_and_encodings(), PATHS},
      {lookups(), EVERY_PART}};
  std::vector<AttackKeyword> list;
  std::set<std::string> seen;
  // Once the list is full this does nothing, so callers need not check the limit themselves. A
  // repeated text is dropped and keeps the mask it came with first: "CMD.EXE" enters below with
  // PATHS, and the INJECTION mask of the commands kind is then ignored.
  auto take = [&](const std::string& text, uint8_t mask) {
    if (list.size() < count && seen.insert(text).second) list.push_back({text, mask});
  };
  // The strings of the demo policy and the well-known ones first.
  for (const char* text : {"../", "..\\", "/..", "\\.."}) take(text, PATHS);
  // With the four texts before and the seven after, these make 22 distinct ones, so a count of 22
  // or less never reaches the kinds.
  for (const char* text : {"<SCRIPT", "JAVASCRIPT:", "VBSCRIPT:", "<IFRAME", "ONERROR=", "ONLOAD=",
                           "UNION SELECT", "' OR 1=1", "DROP TABLE", ";SHUTDOWN", "XP_CMDSHELL"})
    take(text, INJECTION);
  for (const char* text : {"/ETC/PASSWD", "CMD.EXE", "/BIN/SH", "%00", "%U", ".HTR", "::$DATA"})
    take(text, PATHS);
  // Each pass offers the text at one index of every kind. Round 0 adds four entries to the 22,
  // "'UNION SELECT", "CHAR(", "' OR 0=0" and "() {", because the other six kinds begin with a text
  // that is already in the list.
  for (size_t at = 0; list.size() < count; ++at) {
    bool any = false;
    for (const auto& [words, mask] : kinds) {
      // Shorter kinds drop out here while longer ones go on, so the tail of a long list holds
      // fewer kinds than its start.
      if (at >= words.size()) continue;
      any = true;
      take(words[at], mask);
    }
    // Reached when the index has passed the end of the longest kind. Without it, a count above the
    // number of distinct texts would keep the loop running with nothing to add.
    if (!any) throw std::length_error("the attack keyword list holds " + std::to_string(list.size()));
  }
  return list;
}

// The pipeline benchmark's list: 40 attack strings, then each of them behind
// one of ten prefixes and followed by its index, masks spread over the parts
// in turn.
inline std::vector<AttackKeyword> numbered_keywords(size_t count) {
  static const char* const WORDS[] = {
      "<SCRIPT",     "JAVASCRIPT:",   "VBSCRIPT:",
      "ONERROR=",    "ONLOAD=",       "DOCUMENT.COOKIE",
      "<IFRAME",     "UNION SELECT",  "UNION ALL SELECT",
      "DROP TABLE",  "XP_CMDSHELL",   "SP_EXECUTESQL",
      "EXEC MASTER", "WAITFOR DELAY", "CMD.EXE",
      "COMMAND.COM", "/ETC/PASSWD",   "../",
      "..\\",        "BOOT.INI",      "WIN.INI",
      "ROOT.EXE",    "NC.EXE",        "TFTP.EXE",
      "/BIN/SH",     "<OBJECT",       "<EMBED",
      "<APPLET",     "EVAL(",         "FROMCHARCODE",
      "ALERT(",      "SYSOBJECTS",    "INFORMATION_SCHEMA",
      "LOAD_FILE(",  "INTO OUTFILE",  "BENCHMARK(",
      "SLEEP(",      "CHAR(0X",       "%C0%AF",
      "%255C",
  };
  static const char* const PREFIXES[] = {"XP_", "SP_", "SYS.", "DBMS_", "UTL_", "<", "/", "..", "%25", "&#"};
  // Entry i gets mask i % 4: index 0 covers all four parts, index 2 post data alone. Ten prefixes
  // and four masks share the factor 2, so a prefix at an even position meets only the first and
  // third mask.
  const uint8_t masks[] = {MASK_URL | MASK_QUERY | MASK_HEADERS | MASK_POST, MASK_QUERY | MASK_POST,
                           MASK_POST, MASK_URL | MASK_QUERY};
  const size_t words = sizeof WORDS / sizeof *WORDS;
  std::vector<AttackKeyword> list;
  for (size_t i = 0; i < count; ++i) {
    // Ten entries in a row share a word and differ in prefix: 40 gives "XP_ONLOAD=40", 47 gives
    // "..ONLOAD=47". The words come round again after 400 entries, and the index at the end then
    // keeps "XP_ONLOAD=440" apart from the earlier text. Words 0 to 3 get no prefix until index
    // 400, since prefixing starts at 40 / 10 = 4.
    std::string text =
        i < words ? WORDS[i] : std::string(PREFIXES[i % 10]) + WORDS[(i / 10) % words] + std::to_string(i);
    // No limit or repeat check is needed here as in attack_keywords: the loop adds exactly one
    // entry per index, whatever the count.
    list.push_back({text, masks[i % 4]});
  }
  return list;
}

}  // namespace testpolicy
