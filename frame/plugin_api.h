/*
 * The plug-in interface of planecast and glyphcast: 23 plain functions with undecorated names,
 * identical in both libraries. A host loads a library, resolves these names and drives one write
 * at a time through them. Compiles as C and as C++.
 *
 * Conventions that hold for every export:
 *   - PluginBool is one byte, 1 for true and 0 for false.
 *   - Paths, descriptions, extensions and error texts are NUL-terminated UTF-16 (PluginChar);
 *     the type identifier is the one 8-bit string.
 *   - Returned strings live in the library's static storage and stay valid while the library is
 *     loaded. The host must not free them.
 *   - "Clears the error text" means the export empties it on entry, so getErrorMessage returns
 *     null afterwards unless the export itself failed.
 *   - Every function is declared with exactly the argument count the host uses; with stdcall the
 *     callee removes its arguments, so the counts are part of the ABI.
 */
#ifndef NEOCAST_PLUGIN_API_H
#define NEOCAST_PLUGIN_API_H

#include <stdint.h>

/* Calling convention of the exports and of the progress callback: the host's stdcall on 32-bit
 * Windows, the platform default everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define PLUGIN_CALL __stdcall
#else
#define PLUGIN_CALL
#endif

/* Export visibility: only the functions below leave the library. */
#if defined(_WIN32)
#define PLUGIN_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define PLUGIN_EXPORT
#endif

#ifdef __cplusplus
typedef char16_t PluginChar;
extern "C" {
#else
typedef uint_least16_t PluginChar;
#endif

typedef uint8_t PluginBool;

/* Receives progress percentages (0, 30 and 100), synchronously on the caller's thread. */
typedef void(PLUGIN_CALL* ProgressCallback)(int32_t percent);

/* The 23 exports, in one list: X(return type, name, (parameters)) for each, its contract before
 * it. The declarations below are made from it, and so are the host's loader table and the
 * linker's export lists (the version script and the Windows .def file, which the build generates
 * from this list). Laid out by hand: clang-format would take the parameters for products. */
/* clang-format off */
#define NEOCAST_EXPORTS(X)                                                                         \
    /* Clears the error text, stores 1 through languageOut and 0 through flagOut (a null pointer   \
     * is not written through), and empties the stored file name. Width and height keep their      \
     * values. Returns true. */                                                                    \
    X(PluginBool, initialize, (int32_t ignored, uint16_t* languageOut, PluginBool* flagOut))       \
    /* Clears the error text. Returns the dotted type identifier (static storage). */              \
    X(const char*, getFileTypeId, (void))                                                          \
    /* Clears the error text. Returns the file-box description (static storage). */                \
    X(const PluginChar*, getFileBoxDescription, (void))                                            \
    /* Clears the error text. Returns the file extension without a dot (static storage). */        \
    X(const PluginChar*, getFileExtension, (void))                                                 \
    /* Clears the error text. Returns false: the plug-ins are write-only. */                       \
    X(PluginBool, isReadSupported, (void))                                                         \
    /* Clears the error text. Returns true. */                                                     \
    X(PluginBool, isWriteSupported, (void))                                                        \
    /* Clears the error text. Returns false: only indexed images are written. */                   \
    X(PluginBool, isWriteTrueColorSupported, (void))                                               \
    /* Returns false. Leaves the error text as it is. */                                           \
    X(PluginBool, isAlphaEnabled, (void))                                                          \
    /* Clears the error text. Returns true. */                                                     \
    X(PluginBool, canHandle, (void))                                                               \
    /* Clears the error text. Returns false. */                                                    \
    X(PluginBool, canExtractPalette, (void))                                                       \
    /* Clears the error text. Returns true. */                                                     \
    X(PluginBool, loadBasicData, (void))                                                           \
    /* Reading is not supported; all five arguments are ignored. Returns true; touches             \
     * nothing. */                                                                                 \
    X(PluginBool, loadNextImage, (int32_t ignored1, int32_t ignored2, int32_t ignored3,            \
                                  int32_t ignored4, int32_t ignored5))                             \
    /* Clears the error text. Returns 1. */                                                        \
    X(int32_t, getImageCount, (void))                                                              \
    /* Returns null: there is no palette to read. Touches nothing. */                              \
    X(const uint8_t*, getRgbPalette, (void))                                                       \
    /* Returns -1: no transparent colour. Touches nothing. */                                      \
    X(int32_t, getTransparentColor, (void))                                                        \
    /* Returns the stored width: 0 after loading, -1 after a reset, else the last beginWrite       \
     * value. */                                                                                   \
    X(int32_t, getWidth, (void))                                                                   \
    /* Returns the stored height, like getWidth. */                                                \
    X(int32_t, getHeight, (void))                                                                  \
    /* Stores the host's callback (null switches progress off). Leaves the error text as it        \
     * is. */                                                                                      \
    X(void, setProgressCallback, (ProgressCallback callback))                                      \
    /* Clears the error text. A path equal to the stored one (exactly, unit by unit) changes       \
     * nothing; any other path resets width and height to -1 and becomes the file that             \
     * writeNextImage creates. A path longer than 2047 units resets too, leaves the stored name    \
     * empty and sets the error text. A null path counts as the empty one, which names no file.    \
     * The library copies the path; the host keeps ownership. Returns 0. */                        \
    X(int32_t, setFilename, (const PluginChar* path))                                              \
    /* Clears the error text and stores width and height (also when it fails). Fails when width x  \
     * height (32-bit, wrapping) is not a multiple of 8; otherwise reports progress 0. The three   \
     * further arguments are ignored. */                                                           \
    X(PluginBool, beginWrite, (int32_t width, int32_t height, int32_t ignored1, int32_t ignored2,  \
                               int32_t ignored3))                                                  \
    /* Writes the stored file name from width x height pixel indices (one byte each, row-major;    \
     * bits 0-3 are used) and, for planecast, the first 16 entries of the RGB palette. Reports     \
     * progress 30 and 100. Does not clear the error text: on failure it sets it and returns       \
     * false. The buffers are read during the call only. A null pixel buffer (or, for planecast,   \
     * a null palette) fails with "No image data!" before any file is opened, unless the size is   \
     * refused first. planecast also refuses a palette name that names the sprite file itself,     \
     * through a link too. The four further arguments are ignored. */                              \
    X(PluginBool, writeNextImage, (const uint8_t* pixels, const uint8_t* palette,                  \
                                   int32_t ignored1, int32_t ignored2, int32_t ignored3,           \
                                   int32_t ignored4))                                              \
    /* Resets width and height to -1, clears the error text, then reports progress 0. The file     \
     * name is kept. */                                                                            \
    X(void, finishProcessing, (void))                                                              \
    /* Returns the error text of the last failure, or null when there is none. Does not clear      \
     * it. The pointer is into the library's static state; its contents change with the next       \
     * export. */                                                                                  \
    X(const PluginChar*, getErrorMessage, (void))
/* clang-format on */

/* Each export, declared from the list. */
#define NEOCAST_DECLARE_EXPORT(ret, name, params) PLUGIN_EXPORT ret PLUGIN_CALL name params;
NEOCAST_EXPORTS(NEOCAST_DECLARE_EXPORT)
#undef NEOCAST_DECLARE_EXPORT

#ifdef __cplusplus
}
#endif

#endif /* NEOCAST_PLUGIN_API_H */
