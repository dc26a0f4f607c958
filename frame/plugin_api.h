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

/* Clears the error text, stores 1 through languageOut and 0 through flagOut (a null pointer is
 * not written through), and empties the stored file name. Width and height keep their values.
 * Returns true. */
PLUGIN_EXPORT PluginBool PLUGIN_CALL initialize(int32_t ignored, uint16_t* languageOut,
                                                PluginBool* flagOut);

/* Clears the error text. Returns the dotted type identifier (static storage). */
PLUGIN_EXPORT const char* PLUGIN_CALL getFileTypeId(void);

/* Clears the error text. Returns the file-box description (static storage). */
PLUGIN_EXPORT const PluginChar* PLUGIN_CALL getFileBoxDescription(void);

/* Clears the error text. Returns the file extension without a dot (static storage). */
PLUGIN_EXPORT const PluginChar* PLUGIN_CALL getFileExtension(void);

/* Clears the error text. Returns false: the plug-ins are write-only. */
PLUGIN_EXPORT PluginBool PLUGIN_CALL isReadSupported(void);

/* Clears the error text. Returns true. */
PLUGIN_EXPORT PluginBool PLUGIN_CALL isWriteSupported(void);

/* Clears the error text. Returns false: only indexed images are written. */
PLUGIN_EXPORT PluginBool PLUGIN_CALL isWriteTrueColorSupported(void);

/* Returns false. Leaves the error text as it is. */
PLUGIN_EXPORT PluginBool PLUGIN_CALL isAlphaEnabled(void);

/* Clears the error text. Returns true. */
PLUGIN_EXPORT PluginBool PLUGIN_CALL canHandle(void);

/* Clears the error text. Returns false. */
PLUGIN_EXPORT PluginBool PLUGIN_CALL canExtractPalette(void);

/* Clears the error text. Returns true. */
PLUGIN_EXPORT PluginBool PLUGIN_CALL loadBasicData(void);

/* Reading is not supported; all five arguments are ignored. Returns true; touches nothing. */
PLUGIN_EXPORT PluginBool PLUGIN_CALL loadNextImage(int32_t ignored1, int32_t ignored2,
                                                   int32_t ignored3, int32_t ignored4,
                                                   int32_t ignored5);

/* Clears the error text. Returns 1. */
PLUGIN_EXPORT int32_t PLUGIN_CALL getImageCount(void);

/* Returns null: there is no palette to read. Touches nothing. */
PLUGIN_EXPORT const uint8_t* PLUGIN_CALL getRgbPalette(void);

/* Returns -1: no transparent colour. Touches nothing. */
PLUGIN_EXPORT int32_t PLUGIN_CALL getTransparentColor(void);

/* Returns the stored width: 0 after loading, -1 after a reset, else the last beginWrite value. */
PLUGIN_EXPORT int32_t PLUGIN_CALL getWidth(void);

/* Returns the stored height, like getWidth. */
PLUGIN_EXPORT int32_t PLUGIN_CALL getHeight(void);

/* Stores the host's callback (null switches progress off). Leaves the error text as it is. */
PLUGIN_EXPORT void PLUGIN_CALL setProgressCallback(ProgressCallback callback);

/* Clears the error text. A path equal to the stored one (exactly, unit by unit) changes nothing;
 * any other path resets width and height to -1 and becomes the file that writeNextImage creates.
 * A path longer than 2047 units resets too, leaves the stored name empty and sets the error text.
 * A null path counts as the empty one, which names no file. The library copies the path; the host
 * keeps ownership. Returns 0. */
PLUGIN_EXPORT int32_t PLUGIN_CALL setFilename(const PluginChar* path);

/* Clears the error text and stores width and height (also when it fails). Fails when
 * width x height (32-bit, wrapping) is not a multiple of 8; otherwise reports progress 0.
 * The three further arguments are ignored. */
PLUGIN_EXPORT PluginBool PLUGIN_CALL beginWrite(int32_t width, int32_t height, int32_t ignored1,
                                                int32_t ignored2, int32_t ignored3);

/* Writes the stored file name from width x height pixel indices (one byte each, row-major; bits
 * 0-3 are used) and, for planecast, the first 16 entries of the RGB palette. Reports progress 30
 * and 100. Does not clear the error text: on failure it sets it and returns false. The buffers
 * are read during the call only. A null pixel buffer (or, for planecast, a null palette) fails
 * with "No image data!" before any file is opened, unless the size is refused first. planecast
 * also refuses a palette name that names the sprite file itself, through a link too. The four
 * further arguments are ignored. */
PLUGIN_EXPORT PluginBool PLUGIN_CALL writeNextImage(const uint8_t* pixels, const uint8_t* palette,
                                                    int32_t ignored1, int32_t ignored2,
                                                    int32_t ignored3, int32_t ignored4);

/* Resets width and height to -1, clears the error text, then reports progress 0. The file name is
 * kept. */
PLUGIN_EXPORT void PLUGIN_CALL finishProcessing(void);

/* Returns the error text of the last failure, or null when there is none. Does not clear it. The
 * pointer is into the library's static state; its contents change with the next export. */
PLUGIN_EXPORT const PluginChar* PLUGIN_CALL getErrorMessage(void);

#ifdef __cplusplus
}
#endif

#endif /* NEOCAST_PLUGIN_API_H */
