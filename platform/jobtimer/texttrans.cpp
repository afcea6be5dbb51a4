// Phrase table translation of marked user-interface texts.
#include "texttrans.h"

#include <string.h>

#include <string>

#include "mdbif.h"

namespace {

struct PHRASE_ST {
    const char *pcSource;
    const char *pcEnglish;
};

// Matched as whole strings, byte for byte. A phrase with an empty English form vanishes from the
// English text.
const PHRASE_ST s_astPhrases[] = {
    {"您设置的计划任务", "Your scheduled task"},
    {"将在", "will run at "},
    {"执行", ""},
    {"系统", "System"},
};

const char kBegin[] = "$begin$";
const char kEnd[] = "$end$";

// Any failed read or unusable length counts as the source language. One byte of the buffer is held
// back so that the terminator always fits.
bool english_wanted() {
    char lang[16];
    int len = (int)sizeof lang - 1;
    if (mdbif_get(TEXTTRANS_LANG_KEY, lang, &len) != 0 || len < 0 || len >= (int)sizeof lang) return false;
    lang[len] = '\0';
    return strcmp(lang, "en") == 0;
}

std::string translate_phrase(const std::string &phrase, bool english) {
    if (!english) return phrase;
    for (const PHRASE_ST &p : s_astPhrases)
        if (phrase == p.pcSource) return p.pcEnglish;
    return phrase;
}

}  // namespace

// Copies the text between marked parts and translates each part on its own. For "a$begin$b$end$c",
// b is 1, inner 8, e 9 and pos then 14, where the final "c" is copied as the rest.
extern "C" int source_to_trans(const char *src, char *out, int size) {
    if (!src || !out || size <= 0) return -1;
    bool english = english_wanted();
    std::string text(src), result;
    size_t pos = 0;
    if (text.find(kBegin) == std::string::npos) {
        result = translate_phrase(text, english);
    } else {
        while (pos < text.size()) {
            size_t b = text.find(kBegin, pos);
            // sizeof counts the terminating NUL, hence the - 1 wherever a marker is skipped.
            size_t e = b == std::string::npos ? b : text.find(kEnd, b + sizeof kBegin - 1);
            if (b == std::string::npos || e == std::string::npos) {
                result.append(text, pos, std::string::npos);
                break;
            }
            result.append(text, pos, b - pos);
            size_t inner = b + sizeof kBegin - 1;
            result += translate_phrase(text.substr(inner, e - inner), english);
            pos = e + sizeof kEnd - 1;
        }
    }
    // Leaves room for the NUL; with size 1 the result is an empty string and 0.
    size_t n = result.size() < (size_t)size - 1 ? result.size() : (size_t)size - 1;
    memcpy(out, result.data(), n);
    out[n] = '\0';
    return (int)n;
}
