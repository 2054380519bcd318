/*
 * Loads the JPEG, JPEG 2000 and WebP decoders at run time and hands each out as a table of
 * function pointers. The three Get functions follow one pattern: the first call loads the library
 * and passes its handle to the matching bind function, which fills a static table by symbol name.
 * Later calls reuse the stored result, so callers may keep the returned pointer for the life of
 * the process, but must test it for null.
 */
#include "filters/codec_library.h"

#include "platform/library_binding.h"

// The sonames come from the build, read from the libraries whose headers the engine uses.
#ifndef KL_JPEG_SONAME
#error "KL_JPEG_SONAME, KL_OPENJPEG_SONAME and KL_WEBP_SONAME are set by the build"
#endif

namespace {

// The && chain stops at the first symbol that cannot be bound and leaves the later pointers null;
// Get then returns null, so a half-filled table is not handed out. jpeg_CreateDecompress is bound
// because jpeg_create_decompress is only a macro around it.
bool BindJpeg(HMODULE m, CKLJpegLibrary* l) {
  return KLBindFunction(m, "jpeg_std_error", &l->jpeg_std_error) &&
         KLBindFunction(m, "jpeg_CreateDecompress", &l->jpeg_CreateDecompress) &&
         KLBindFunction(m, "jpeg_destroy_decompress", &l->jpeg_destroy_decompress) &&
         KLBindFunction(m, "jpeg_mem_src", &l->jpeg_mem_src) &&
         KLBindFunction(m, "jpeg_read_header", &l->jpeg_read_header) &&
         KLBindFunction(m, "jpeg_calc_output_dimensions", &l->jpeg_calc_output_dimensions) &&
         KLBindFunction(m, "jpeg_start_decompress", &l->jpeg_start_decompress) &&
         KLBindFunction(m, "jpeg_read_scanlines", &l->jpeg_read_scanlines);
}

// One absent symbol rejects the whole library, even an optional-looking one such as
// opj_codec_set_threads. A function added to the struct must be added here too, or its pointer
// stays null while Get still reports success.
bool BindOpenJpeg(HMODULE m, CKLOpenJpegLibrary* l) {
  return KLBindFunction(m, "opj_set_default_decoder_parameters",
                        &l->opj_set_default_decoder_parameters) &&
         KLBindFunction(m, "opj_image_destroy", &l->opj_image_destroy) &&
         KLBindFunction(m, "opj_get_cstr_info", &l->opj_get_cstr_info) &&
         KLBindFunction(m, "opj_destroy_cstr_info", &l->opj_destroy_cstr_info) &&
         KLBindFunction(m, "opj_create_decompress", &l->opj_create_decompress) &&
         KLBindFunction(m, "opj_set_error_handler", &l->opj_set_error_handler) &&
         KLBindFunction(m, "opj_set_warning_handler", &l->opj_set_warning_handler) &&
         KLBindFunction(m, "opj_set_info_handler", &l->opj_set_info_handler) &&
         KLBindFunction(m, "opj_setup_decoder", &l->opj_setup_decoder) &&
         KLBindFunction(m, "opj_codec_set_threads", &l->opj_codec_set_threads) &&
         KLBindFunction(m, "opj_stream_create", &l->opj_stream_create) &&
         KLBindFunction(m, "opj_stream_set_user_data", &l->opj_stream_set_user_data) &&
         KLBindFunction(m, "opj_stream_set_user_data_length",
                        &l->opj_stream_set_user_data_length) &&
         KLBindFunction(m, "opj_stream_set_read_function", &l->opj_stream_set_read_function) &&
         KLBindFunction(m, "opj_stream_set_skip_function", &l->opj_stream_set_skip_function) &&
         KLBindFunction(m, "opj_stream_set_seek_function", &l->opj_stream_set_seek_function) &&
         KLBindFunction(m, "opj_read_header", &l->opj_read_header) &&
         KLBindFunction(m, "opj_set_decoded_resolution_factor",
                        &l->opj_set_decoded_resolution_factor) &&
         KLBindFunction(m, "opj_decode", &l->opj_decode) &&
         KLBindFunction(m, "opj_stream_destroy", &l->opj_stream_destroy) &&
         KLBindFunction(m, "opj_destroy_codec", &l->opj_destroy_codec);
}

// WebPGetFeatures is an inline wrapper in the header, so the exported function behind it is bound.
// WebPFree belongs to the set because it releases the pixel buffers that the two decode calls
// return.
bool BindWebP(HMODULE m, CKLWebPLibrary* l) {
  return KLBindFunction(m, "WebPGetFeaturesInternal", &l->WebPGetFeaturesInternal) &&
         KLBindFunction(m, "WebPDecodeBGRA", &l->WebPDecodeBGRA) &&
         KLBindFunction(m, "WebPDecodeBGR", &l->WebPDecodeBGR) &&
         KLBindFunction(m, "WebPFree", &l->WebPFree);
}

}  // namespace

const CKLJpegLibrary* CKLJpegLibrary::Get() {
  static CKLJpegLibrary lib{};
  // Initialising a function-local static runs once even when several threads arrive together, and
  // a failed load is remembered, not retried. The table is declared first because the callback
  // writes into it; being static, it needs no capture.
  static const bool loaded =
      KLLoadLibrary(KL_JPEG_SONAME, [](HMODULE m) { return BindJpeg(m, &lib); }) != nullptr;
  return loaded ? &lib : nullptr;
}

const CKLOpenJpegLibrary* CKLOpenJpegLibrary::Get() {
  static CKLOpenJpegLibrary lib{};
  static const bool loaded =
      KLLoadLibrary(KL_OPENJPEG_SONAME, [](HMODULE m) { return BindOpenJpeg(m, &lib); }) != nullptr;
  return loaded ? &lib : nullptr;
}

const CKLWebPLibrary* CKLWebPLibrary::Get() {
  static CKLWebPLibrary lib{};
  static const bool loaded =
      KLLoadLibrary(KL_WEBP_SONAME, [](HMODULE m) { return BindWebP(m, &lib); }) != nullptr;
  return loaded ? &lib : nullptr;
}
