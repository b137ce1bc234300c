#pragma once
// Bytes handed to an asynchronous write: the write keeps a copy of this
// object, and with it the bytes, until it has completed. A reply's head and
// the pieces of its body go out as one buffer sequence, so the body
// (megabytes for a list, in parts that the list keeps for its next read) is
// neither joined, nor copied behind the head, nor written in steps.
#include <boost/asio/buffer.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class SharedConstBuffer {
 public:
  using value_type = boost::asio::const_buffer;
  using const_iterator = const boost::asio::const_buffer*;
  using Piece = std::shared_ptr<const std::string>;

  explicit SharedConstBuffer(std::string data) : SharedConstBuffer(std::move(data), std::vector<Piece>{}) {}
  // The head, then the body, shared with whoever else holds it (the reply).
  SharedConstBuffer(std::string head, Piece body)
      : SharedConstBuffer(std::move(head), std::vector<Piece>{std::move(body)}) {}
  // The head, then each piece in turn; empty and missing pieces are skipped.
  SharedConstBuffer(std::string head, std::vector<Piece> body)
      : m_pieces(std::make_shared<Pieces>(std::move(head), std::move(body))) {}

  const_iterator begin() const { return m_pieces->buffers.data(); }
  const_iterator end() const { return m_pieces->buffers.data() + m_pieces->buffers.size(); }
  std::size_t size() const { return boost::asio::buffer_size(*this); }

 private:
  // The views point into the texts kept beside them, which copies of this object share: they stay valid.
  struct Pieces {
    Pieces(std::string headText, std::vector<Piece> bodyPieces)
        : head(std::move(headText)), body(std::move(bodyPieces)) {
      buffers.reserve(1 + body.size());
      if (!head.empty()) buffers.push_back(boost::asio::buffer(head));
      for (const Piece& piece : body) {
        if (piece && !piece->empty()) buffers.push_back(boost::asio::buffer(*piece));
      }
    }
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    const std::string head;
    const std::vector<Piece> body;
    std::vector<boost::asio::const_buffer> buffers;
  };
  std::shared_ptr<const Pieces> m_pieces;
};
