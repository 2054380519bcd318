// The image codec libraries, each loaded and bound when a filter first decodes its format: a
// process maps libjpeg, OpenJPEG or libwebp only once it meets such an image, not every process
// that loads the engine. Get() gives the bound library, or null when it (or one of its
// functions) is missing, which the filter reports like an undecodable stream.
#pragma once

#include <openjpeg.h>
#include <webp/decode.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
// (kept after them)
#include <jpeglib.h>

struct CKLJpegLibrary {
  static const CKLJpegLibrary* Get();

  decltype(&::jpeg_std_error) jpeg_std_error;
  decltype(&::jpeg_CreateDecompress) jpeg_CreateDecompress;
  decltype(&::jpeg_destroy_decompress) jpeg_destroy_decompress;
  decltype(&::jpeg_mem_src) jpeg_mem_src;
  decltype(&::jpeg_read_header) jpeg_read_header;
  decltype(&::jpeg_calc_output_dimensions) jpeg_calc_output_dimensions;
  decltype(&::jpeg_start_decompress) jpeg_start_decompress;
  decltype(&::jpeg_read_scanlines) jpeg_read_scanlines;
};

struct CKLOpenJpegLibrary {
  static const CKLOpenJpegLibrary* Get();

  decltype(&::opj_set_default_decoder_parameters) opj_set_default_decoder_parameters;
  decltype(&::opj_image_destroy) opj_image_destroy;
  decltype(&::opj_get_cstr_info) opj_get_cstr_info;
  decltype(&::opj_destroy_cstr_info) opj_destroy_cstr_info;
  decltype(&::opj_create_decompress) opj_create_decompress;
  decltype(&::opj_set_error_handler) opj_set_error_handler;
  decltype(&::opj_set_warning_handler) opj_set_warning_handler;
  decltype(&::opj_set_info_handler) opj_set_info_handler;
  decltype(&::opj_setup_decoder) opj_setup_decoder;
  decltype(&::opj_codec_set_threads) opj_codec_set_threads;
  decltype(&::opj_stream_create) opj_stream_create;
  decltype(&::opj_stream_set_user_data) opj_stream_set_user_data;
  decltype(&::opj_stream_set_user_data_length) opj_stream_set_user_data_length;
  decltype(&::opj_stream_set_read_function) opj_stream_set_read_function;
  decltype(&::opj_stream_set_skip_function) opj_stream_set_skip_function;
  decltype(&::opj_stream_set_seek_function) opj_stream_set_seek_function;
  decltype(&::opj_read_header) opj_read_header;
  decltype(&::opj_set_decoded_resolution_factor) opj_set_decoded_resolution_factor;
  decltype(&::opj_decode) opj_decode;
  decltype(&::opj_stream_destroy) opj_stream_destroy;
  decltype(&::opj_destroy_codec) opj_destroy_codec;
};

struct CKLWebPLibrary {
  static const CKLWebPLibrary* Get();

  decltype(&::WebPGetFeaturesInternal) WebPGetFeaturesInternal;
  decltype(&::WebPDecodeBGRA) WebPDecodeBGRA;
  decltype(&::WebPDecodeBGR) WebPDecodeBGR;
  decltype(&::WebPFree) WebPFree;
};
