/*
 * WriteClip sets up a muxer, an encoder and one stream, then paints frames and passes them to
 * Encode, which moves finished packets into the file. The calls depend on their order: the encoder
 * is opened before its parameters are copied, the header comes before the first packet, and the
 * encoder is drained before the trailer. The first failing step returns false and the owning
 * pointers free what exists, though a partial file may remain.
 */
#pragma once
// A tiny video made by the test through FFmpeg's own encoder: MPEG-4 in
// AVI, every frame a key frame, red for the first second and blue after.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

#include "platform/FfmpegPointers.h"

namespace tiny_clip {

struct OutputCloser {
  void operator()(AVFormatContext* context) const {
    // Freeing the context does not close its file, so that comes first. pb is still null if setup
    // failed before avio_open.
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};

// Sends one frame (null: the end) and writes what the encoder gives back.
inline bool Encode(AVFormatContext* output, AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
  if (avcodec_send_frame(codec, frame) < 0) return false;
  platform::PacketPtr packet(av_packet_alloc());
  int rc = 0;
  // One frame may yield no packet or several, so this reads until the encoder has nothing more.
  while ((rc = avcodec_receive_packet(codec, packet.get())) == 0) {
    // Encoder times count in 1/fps, but writing the header may have given the stream another time
    // base.
    av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    if (av_interleaved_write_frame(output, packet.get()) < 0) return false;
  }
  // EAGAIN asks for the next frame and EOF ends the draining; other codes are errors.
  return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
}

inline bool WriteClip(const std::string& path, int seconds = 2, int fps = 10, int width = 64, int height = 48) {
  AVFormatContext* rawOutput = nullptr;
  if (avformat_alloc_output_context2(&rawOutput, nullptr, "avi", path.c_str()) < 0) return false;
  std::unique_ptr<AVFormatContext, OutputCloser> output(rawOutput);
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!encoder) return false;
  platform::CodecPtr codec(avcodec_alloc_context3(encoder));
  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  if (!codec || !stream) return false;
  codec->width = width;
  codec->height = height;
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  codec->time_base = AVRational{1, fps};
  codec->framerate = AVRational{fps, 1};
  codec->gop_size = 1;
  // Has to be set before the encoder is opened.
  if (output->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(codec.get(), encoder, nullptr) < 0 ||
      avcodec_parameters_from_context(stream->codecpar, codec.get()) < 0) {
    return false;
  }
  stream->time_base = codec->time_base;
  if (avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(output.get(), nullptr) < 0) {
    return false;
  }
  platform::FramePtr frame(av_frame_alloc());
  frame->format = codec->pix_fmt;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  for (int i = 0; i < seconds * fps; ++i) {
    // The encoder may still refer to the last frame's buffer; this gives the frame one of its own
    // if so.
    if (av_frame_make_writable(frame.get()) < 0) return false;
    // Full red, then full blue, in limited-range YUV.
    const bool red = i < fps;
    // At 10 fps frame 9 is the last red one and frame 10 the first blue one.
    const int y = red ? 81 : 41, u = red ? 90 : 240, v = red ? 240 : 110;
    for (int row = 0; row < height; ++row) {
      for (int col = 0; col < width; ++col) frame->data[0][row * frame->linesize[0] + col] = static_cast<uint8_t>(y);
    }
    // Chroma has half the size each way: 32 by 24 for a 64 by 48 picture.
    for (int row = 0; row < height / 2; ++row) {
      for (int col = 0; col < width / 2; ++col) {
        frame->data[1][row * frame->linesize[1] + col] = static_cast<uint8_t>(u);
        frame->data[2][row * frame->linesize[2] + col] = static_cast<uint8_t>(v);
      }
    }
    frame->pts = i;
    if (!Encode(output.get(), codec.get(), stream, frame.get())) return false;
  }
  return Encode(output.get(), codec.get(), stream, nullptr) && av_write_trailer(output.get()) == 0;
}

}  // namespace tiny_clip
