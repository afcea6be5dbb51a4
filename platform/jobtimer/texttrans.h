// Stand-in for the platform's text translation of user-interface texts (source_to_trans).
// Kept beside the scheduler stand-in until it gets a directory of its own.
//
// A source text is written in the unit's source language (Chinese). Every part between
// "$begin$" and "$end$" is replaced by its form in the user-interface language; a text
// without markers is translated as a whole when it is a known phrase. Text outside the
// markers is copied unchanged, and so is a phrase that has no translation.
// The language is the memory-database key "sys:language": "en" = English; missing or any
// other value = the source language (the markers are only removed).
#ifndef QX_TEXTTRANS_H
#define QX_TEXTTRANS_H

#define TEXTTRANS_API __attribute__((visibility("default")))
#define TEXTTRANS_LANG_KEY "sys:language"

extern "C" {

// Writes the translation of `src` into `out` (size bytes, always NUL-terminated, cut to
// fit). Returns the length written, -1 for a bad argument.
TEXTTRANS_API int source_to_trans(const char *src, char *out, int size);

}

#endif
