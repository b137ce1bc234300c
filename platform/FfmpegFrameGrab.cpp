/*
 * Opens a video, seeks to a key frame before the wanted position, decodes forward to the frame it
 * needs and stores that frame as a bitmap. GrabFrameAsBitmap does the demuxing and decoding, then
 * hands the kept frame to WriteBitmap, which converts it to BGR and builds the complete file in
 * memory before a single atomic write. Failures put a reason in *error and return false, and the
 * owning pointers release the FFmpeg objects on those exits.
 */
#include "platform/FfmpegFrameGrab.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>

#include "platform/AtomicFile.h"
#include "platform/FfmpegPointers.h"

namespace platform {
namespace {

constexpr std::int64_t kFramePositionUs = 1000000;  // 1 s
// A broken or hostile file must not keep the caller decoding for ever.
constexpr int kMaxPackets = 2000;
// A frame of this size takes about 300 MB at 3 bytes a pixel, well within the bitmap's 32-bit size
// fields.
constexpr std::int64_t kMaxFramePixels = 100LL * 1000 * 1000;

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct ScalerFreer {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Writes the lowest byte first whatever the host's byte order: 40 in 4 bytes becomes 28 00 00 00
// in hex.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A 24-bit bottom-up bitmap: file header, information header, rows padded to 4 bytes.
bool WriteBitmap(const AVFrame& frame, const std::string& path, std::string* error) {
  const int width = frame.width;
  const int height = frame.height;
  std::unique_ptr<SwsContext, ScalerFreer> scaler(
      sws_getContext(width, height, static_cast<AVPixelFormat>(frame.format), width, height, AV_PIX_FMT_BGR24,
                     SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) {
    *error = "the frame's pixel format cannot be converted";
    return false;
  }
  // Rounds the row up to a multiple of 4: a width of 5 needs 15 bytes and gets 16.
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(height);
  std::string pixels(imageBytes, '\0');
  // Bottom-up: start at the last row and step backwards.
  std::uint8_t* destination[4] = {reinterpret_cast<std::uint8_t*>(pixels.data()) + rowBytes * (height - 1), nullptr,
                                  nullptr, nullptr};
  int strides[4] = {-static_cast<int>(rowBytes), 0, 0, 0};
  if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, height, destination, strides) != height) {
    *error = "the frame could not be converted";
    return false;
  }
  std::string file;
  // The pixels follow 14 bytes of file header and 40 of information header; the same 54 is written
  // below as their offset.
  file.reserve(54 + imageBytes);
  file += "BM";
  PutLe(file, 54 + imageBytes, 4);
  PutLe(file, 0, 4);
  PutLe(file, 54, 4);
  PutLe(file, 40, 4);
  PutLe(file, static_cast<std::uint32_t>(width), 4);
  // A positive height tells readers that the rows run bottom-up, matching the negative stride
  // above.
  PutLe(file, static_cast<std::uint32_t>(height), 4);
  PutLe(file, 1, 2);
  PutLe(file, 24, 2);
  PutLe(file, 0, 4);  // no compression
  PutLe(file, imageBytes, 4);
  // The unit is pixels per metre, across and then down: 72 / 0.0254 is about 2835.
  PutLe(file, 2835, 4);  // 72 dpi
  PutLe(file, 2835, 4);
  PutLe(file, 0, 4);
  PutLe(file, 0, 4);
  file += pixels;
  if (!WriteFileAtomically(path, file, 0644)) {
    *error = "the bitmap could not be written to " + path;
    return false;
  }
  return true;
}

}  // namespace

bool GrabFrameAsBitmap(const std::string& videoPath, const std::string& bitmapPath, std::string* error) {
  std::string ignored;
  // With a null error the reasons go to a local string, so the code below can write *error without
  // checking.
  if (!error) error = &ignored;
  AVFormatContext* rawFormat = nullptr;
  if (avformat_open_input(&rawFormat, videoPath.c_str(), nullptr, nullptr) < 0) {
    *error = "not a media file that can be opened";
    return false;
  }
  // Ownership starts only here because avformat_open_input frees the context itself when it fails.
  std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) {
    *error = "no stream information";
    return false;
  }
  const AVCodec* codec = nullptr;
  const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (streamIndex < 0 || !codec) {
    *error = "no video stream";
    return false;
  }
  AVStream* stream = format->streams[streamIndex];
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    *error = "the video stream cannot be decoded";
    return false;
  }
  // Checked before any packet is decoded; the product is taken in 64 bits so that it cannot
  // overflow an int.
  if (decoder->width <= 0 || decoder->height <= 0 ||
      static_cast<std::int64_t>(decoder->width) * decoder->height > kMaxFramePixels) {
    *error = "the frame size is out of bounds";
    return false;
  }

  std::int64_t positionUs = kFramePositionUs;
  // The container's duration is in microseconds too: a clip of 600000 is grabbed at 0, while an
  // unknown duration keeps the 1 s position.
  if (format->duration != AV_NOPTS_VALUE && format->duration < kFramePositionUs) positionUs = 0;
  // Frame timestamps count in the stream's time base, so the position is converted to it: 1 s at
  // 1/90000 is 90000.
  const std::int64_t target = av_rescale_q(positionUs, AV_TIME_BASE_Q, stream->time_base);
  // Decoding has to begin at a key frame, hence the backward seek. If it fails, the start of the
  // stream is tried instead.
  if (positionUs > 0 && av_seek_frame(format.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) {
    av_seek_frame(format.get(), streamIndex, 0, AVSEEK_FLAG_BACKWARD);
  }

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::unique_ptr<AVFrame, FrameFreer> kept(av_frame_alloc());
  if (!packet || !frame || !kept) {
    *error = "out of memory";
    return false;
  }
  bool haveFrame = false;
  bool reached = false;
  // Decodes from the key frame before the position up to the first frame at
  // or after it; a clip that ends earlier gives its last frame.
  auto drain = [&]() {
    while (!reached && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      // av_frame_move_ref overwrites its target without releasing it, so the earlier frame's
      // buffers must be dropped first or they would leak.
      av_frame_unref(kept.get());
      av_frame_move_ref(kept.get(), frame.get());
      haveFrame = true;
      const std::int64_t pts = kept->best_effort_timestamp;
      // A frame without a timestamp cannot be compared with the target, so it is accepted at once.
      reached = pts == AV_NOPTS_VALUE || pts >= target;
    }
  };
  // Packets of other streams, such as audio, count towards the limit as well.
  for (int packets = 0; !reached && packets < kMaxPackets; ++packets) {
    const int read = av_read_frame(format.get(), packet.get());
    if (read < 0) break;
    if (packet->stream_index == streamIndex) avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    drain();
  }
  // The decoder may still hold delayed frames when the packets run out; a null packet makes it
  // hand them over.
  if (!reached) {
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
  }
  if (!haveFrame) {
    *error = "no frame could be decoded";
    return false;
  }
  return WriteBitmap(*kept, bitmapPath, error);
}

}  // namespace platform
