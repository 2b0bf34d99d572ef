/*
 * Creates, stores, loads and encodes the device's P-256 key pair. Only the scalar d is taken from
 * a stored document: the public point is always recomputed from it, and a point found in the
 * ECPrivateKey must match. Loading looks in the slot of AuthState first, then in the key store,
 * and fills the slot after a good decode. Creation draws a scalar, writes the document and only
 * then fills the slot, so memory does not hold a new key that failed to be written. The slot is
 * read and set under the key mutex, while store access and curve arithmetic run outside it.
 */
#include "auth/device_key.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include "auth/helpers.hpp"
#include "auth/state.hpp"

namespace mirl::desktop::auth {

DeviceKey& DeviceKey::operator=(const DeviceKey& other) {
  // Assigning a key to itself must do nothing: the wipe below would otherwise erase the very d
  // that is about to be copied.
  if (this != &other) {
    OPENSSL_cleanse(d.data(), d.size());
    d = other.d;
    x = other.x;
    y = other.y;
  }
  return *this;
}

// OPENSSL_cleanse is used because a plain memset before release may be optimised away. Declaring
// the destructor and the copy operations also means there is no implicit move: std::move on a
// DeviceKey copies, and the source keeps its d until it is destroyed. Only d is wiped, as x and y
// are public.
DeviceKey::~DeviceKey() { OPENSSL_cleanse(d.data(), d.size()); }

ScalarDraw system_scalar_draw() {
  return [](std::span<unsigned char, 32> out) { random_bytes(out); };
}

namespace {

// The order n of the P-256 base point.
constexpr std::array<unsigned char, 32> kOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// Both identifiers are bare contents, without tag and length, because they are compared with
// Element::content. kAlgorithm below holds the same bytes with their DER headers: 9 + 10 bytes
// inside, hence its length byte 0x13 (19).
constexpr unsigned char kEcPublicKeyOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr unsigned char kPrime256v1Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
// SEQUENCE { id-ecPublicKey, prime256v1 }
constexpr unsigned char kAlgorithm[] = {0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                                        0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Accepts 1 ≤ d < n. Both numbers are big-endian and equally long, so comparing them byte by byte
// from the front is a numeric comparison; d equal to n compares as not less and is refused.
bool in_range(std::span<const unsigned char, 32> d) {
  if (std::all_of(d.begin(), d.end(), [](unsigned char b) { return b == 0; })) return false;
  return std::lexicographical_compare(d.begin(), d.end(), kOrder.begin(), kOrder.end());
}

std::string openssl_error(std::string_view what) {
  // Takes the oldest queued error and drops the rest, so that a later failure on this thread does
  // not report a stale cause. With an empty queue the text is `what` alone.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

// ---- DER reading ----------------------------------------------------------

struct Element {
  unsigned char tag = 0;
  // A view into the buffer being read, not a copy: that buffer must outlive the element, and no
  // second copy of key bytes arises here.
  std::span<const unsigned char> content;
};

// Reads definite-length elements in order; every fault is a description.
class DerReader {
 public:
  explicit DerReader(std::span<const unsigned char> in) : in_(in) {}
  bool at_end() const { return in_.empty(); }
  // Shows the next tag without consuming it, which is how optional fields are recognised. At the
  // end it gives none, which compares unequal to any tag.
  std::optional<unsigned char> peek_tag() const {
    if (in_.empty()) return std::nullopt;
    return in_[0];
  }
  // Splits off one element and moves past it; on an error the reader stays where it was. Lengths
  // below 0x80 are the byte itself. Otherwise the low seven bits count the length bytes that
  // follow, one or two here: 81 87 gives 135 with a 3-byte header, 82 01 00 gives 256 with a
  // 4-byte header.
  std::expected<Element, std::string> next(std::string_view what) {
    if (in_.size() < 2) return std::unexpected(std::string(what) + " is truncated");
    const unsigned char tag = in_[0];
    std::size_t len = in_[1];
    std::size_t head = 2;
    if (len & 0x80) {
      const std::size_t count = len & 0x7F;
      // A count of 0 would be BER's indefinite length, which DER does not allow; two bytes already
      // cover 65535.
      if (count == 0 || count > 2) return std::unexpected(std::string(what) + " has an unsupported length");
      if (in_.size() < 2 + count) return std::unexpected(std::string(what) + " is truncated");
      len = 0;
      for (std::size_t i = 0; i < count; ++i) len = (len << 8) | in_[2 + i];
      // DER permits just one spelling of each length, so 81 7F (fits the short form) and 82 00 87
      // (fits one byte) are both refused.
      if (len < 0x80 || (count == 2 && len < 0x100))
        return std::unexpected(std::string(what) + " has a length that is not minimal");
      head += count;
    }
    // The checks above ensure that in_ holds at least `head` bytes, so the subtraction cannot
    // wrap; adding len to head instead would need its own thought about overflow.
    if (in_.size() - head < len) return std::unexpected(std::string(what) + " is truncated");
    Element e{tag, in_.subspan(head, len)};
    in_ = in_.subspan(head + len);
    return e;
  }
  // A wrong tag is noticed after next() has consumed the element, so a mismatch is final for the
  // caller. For a field that may be absent, use peek_tag() first.
  std::expected<Element, std::string> expect(unsigned char tag, std::string_view what) {
    auto e = next(what);
    if (!e) return e;
    if (e->tag != tag) return std::unexpected("expected " + std::string(what));
    return e;
  }

 private:
  // The bytes not read yet; it shrinks from the front with each element.
  std::span<const unsigned char> in_;
};

bool equals(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  // The four-iterator form also compares the lengths, so a mere prefix does not count as equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::expected<void, std::string> check_named_curve(std::span<const unsigned char> content, std::string_view where) {
  if (!equals(content, kPrime256v1Oid)) return std::unexpected(std::string(where) + " is not the curve prime256v1");
  return {};
}

// The ECPrivateKey's small integer version, one content byte.
std::expected<int, std::string> small_version(Element e, std::string_view what) {
  // A first byte above 0x7F would be a negative INTEGER in DER, so it is refused rather than read
  // as 128 or more.
  if (e.content.size() != 1 || e.content[0] > 0x7F) return std::unexpected("unsupported " + std::string(what));
  return e.content[0];
}

// Writes the short form below 0x80 and otherwise 0x81 with one length byte, which suits lengths up
// to 255. The one caller passes 109, so a single byte 0x6D comes out.
void append_length(std::vector<unsigned char>& out, std::size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<unsigned char>(len));
  } else {
    out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(len));
  }
}

}  // namespace

std::expected<DeviceKey, std::string> key_of_scalar(std::span<const unsigned char, 32> d) {
  // Zero would give the point at infinity, which has no affine coordinates, and n or more is not a
  // valid private key. Every key, drawn or decoded, passes through this check.
  if (!in_range(d)) return std::unexpected(std::string("private scalar is out of range"));
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                            EC_GROUP_free);
  // The context and k use OpenSSL's secure allocation, and k is cleared when freed, because they
  // carry the private scalar or values derived from it. The coordinates are public and use
  // ordinary numbers.
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_secure_new(), BN_CTX_free);
  std::unique_ptr<BIGNUM, decltype(&BN_clear_free)> k(BN_secure_new(), BN_clear_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bx(BN_new(), BN_free), by(BN_new(), BN_free);
  if (!group || !ctx || !k || !bx || !by) return std::unexpected(openssl_error("out of memory"));
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> q(EC_POINT_new(group.get()), EC_POINT_free);
  if (!q) return std::unexpected(openssl_error("out of memory"));
  // With no second point and factor given, EC_POINT_mul computes k times the group's generator,
  // that is Q = d·G.
  if (!BN_bin2bn(d.data(), static_cast<int>(d.size()), k.get()) ||
      !EC_POINT_mul(group.get(), q.get(), k.get(), nullptr, nullptr, ctx.get()) ||
      !EC_POINT_get_affine_coordinates(group.get(), q.get(), bx.get(), by.get(), ctx.get()))
    return std::unexpected(openssl_error("computing the public point failed"));
  DeviceKey key;
  std::copy(d.begin(), d.end(), key.d.begin());
  // The padded form keeps leading zeros. A coordinate that happens to need only 31 bytes still
  // fills 32, which the fixed-length encodings below rely on.
  if (BN_bn2binpad(bx.get(), key.x.data(), 32) != 32 || BN_bn2binpad(by.get(), key.y.data(), 32) != 32)
    return std::unexpected(openssl_error("writing the public point failed"));
  return key;
}

// Builds the document from fixed headers, which is possible because d, x and y are always 32
// bytes. The inner SEQUENCE has 3 + 34 + 70 = 107 (0x6B) content bytes, so 109 in all. The outer
// one has 3 + 21 + 2 + 109 = 135 (0x87), and with its 3-byte header that makes 138. Changing any
// field means recomputing the length bytes around it.
KeyBytes encode_private_document(const DeviceKey& key) {
  // ECPrivateKey { 1, d, [1] Q uncompressed }
  std::vector<unsigned char> inner = {0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20};
  inner.insert(inner.end(), key.d.begin(), key.d.end());
  const unsigned char point_head[] = {0xA1, 0x44, 0x03, 0x42, 0x00, 0x04};
  inner.insert(inner.end(), std::begin(point_head), std::end(point_head));
  inner.insert(inner.end(), key.x.begin(), key.x.end());
  inner.insert(inner.end(), key.y.begin(), key.y.end());
  KeyBytes inner_guard(inner);  // wiped with the intermediate copy below

  std::vector<unsigned char> doc = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00};
  doc.insert(doc.end(), std::begin(kAlgorithm), std::end(kAlgorithm));
  doc.push_back(0x04);
  append_length(doc, inner.size());
  doc.insert(doc.end(), inner.begin(), inner.end());
  OPENSSL_cleanse(inner.data(), inner.size());
  return KeyBytes(std::move(doc));
}

// Walks the nested structure from the outside in, with one reader per level, and each level must
// be used up completely. The curve must be named in the algorithm and, if the inner key names one
// too, must be the same there.
std::expected<DeviceKey, std::string> decode_private_document(std::span<const unsigned char> der) {
  using std::unexpected;
  DerReader top(der);
  auto outer = top.expect(0x30, "a PrivateKeyInfo SEQUENCE");
  if (!outer) return unexpected(outer.error());
  if (!top.at_end()) return unexpected(std::string("data after the PrivateKeyInfo"));

  DerReader info(outer->content);
  auto version_el = info.expect(0x02, "the PrivateKeyInfo version");
  if (!version_el) return unexpected(version_el.error());
  auto version = small_version(*version_el, "PrivateKeyInfo version");
  if (!version) return unexpected(version.error());
  if (*version != 0 && *version != 1) return unexpected("unsupported PrivateKeyInfo version " + std::to_string(*version));

  auto algorithm = info.expect(0x30, "an AlgorithmIdentifier SEQUENCE");
  if (!algorithm) return unexpected(algorithm.error());
  {
    DerReader alg(algorithm->content);
    auto oid = alg.expect(0x06, "the algorithm OBJECT IDENTIFIER");
    if (!oid) return unexpected(oid.error());
    if (!equals(oid->content, kEcPublicKeyOid)) return unexpected(std::string("the algorithm is not id-ecPublicKey"));
    if (alg.at_end()) return unexpected(std::string("the algorithm has no curve parameters"));
    auto params = alg.next("the curve parameters");
    if (!params) return unexpected(params.error());
    if (params->tag != 0x06) return unexpected(std::string("the curve parameters are not a named curve"));
    if (auto ok = check_named_curve(params->content, "the algorithm's curve"); !ok) return unexpected(ok.error());
    if (!alg.at_end()) return unexpected(std::string("data after the curve parameters"));
  }

  auto octets = info.expect(0x04, "the private key OCTET STRING");
  if (!octets) return unexpected(octets.error());
  bool public_field = false;
  // Optional fields are taken in this order only; one that comes out of order stays unread and
  // fails the at_end() check. The contents of these two are stepped over, and only the presence of
  // the second counts.
  if (info.peek_tag() == 0xA0) {
    if (auto attrs = info.next("the attributes"); !attrs) return unexpected(attrs.error());
  }
  if (info.peek_tag() == 0x81) {
    if (auto field = info.next("the public key field"); !field) return unexpected(field.error());
    public_field = true;
  }
  if (!info.at_end()) return unexpected(std::string("unexpected data in the PrivateKeyInfo"));
  // The version and the public key field must agree: 0 goes without the field, 1 requires it.
  if (*version == 0 && public_field) return unexpected(std::string("a version 0 structure carries a public key"));
  if (*version == 1 && !public_field) return unexpected(std::string("a version 1 structure lacks its public key"));

  DerReader pk_top(octets->content);
  auto ec = pk_top.expect(0x30, "an ECPrivateKey SEQUENCE");
  if (!ec) return unexpected(ec.error());
  if (!pk_top.at_end()) return unexpected(std::string("data after the ECPrivateKey"));
  DerReader ecr(ec->content);
  auto ec_version_el = ecr.expect(0x02, "the ECPrivateKey version");
  if (!ec_version_el) return unexpected(ec_version_el.error());
  auto ec_version = small_version(*ec_version_el, "ECPrivateKey version");
  if (!ec_version) return unexpected(ec_version.error());
  if (*ec_version != 1) return unexpected("unsupported ECPrivateKey version " + std::to_string(*ec_version));
  auto scalar = ecr.expect(0x04, "the private key scalar");
  if (!scalar) return unexpected(scalar.error());
  // A scalar below 32 bytes is accepted as one written without its leading zeros, down to 24
  // bytes.
  if (scalar->content.size() < 24 || scalar->content.size() > 32)
    return unexpected("the private key is " + std::to_string(scalar->content.size()) + " bytes long");
  std::optional<Element> point;
  if (ecr.peek_tag() == 0xA0) {
    auto params = ecr.next("the ECPrivateKey parameters");
    if (!params) return unexpected(params.error());
    DerReader pr(params->content);
    auto oid = pr.expect(0x06, "a named curve in the ECPrivateKey");
    if (!oid) return unexpected(oid.error());
    if (auto ok = check_named_curve(oid->content, "the ECPrivateKey's curve"); !ok) return unexpected(ok.error());
    if (!pr.at_end()) return unexpected(std::string("data after the ECPrivateKey's curve"));
  }
  if (ecr.peek_tag() == 0xA1) {
    auto wrapped = ecr.next("the ECPrivateKey public key");
    if (!wrapped) return unexpected(wrapped.error());
    DerReader wr(wrapped->content);
    auto bits = wr.expect(0x03, "a public key BIT STRING");
    if (!bits) return unexpected(bits.error());
    if (!wr.at_end()) return unexpected(std::string("data after the public key"));
    // Kept for later, since it can be compared only once the public point has been computed from
    // d.
    point = *bits;
  }
  if (!ecr.at_end()) return unexpected(std::string("unexpected data in the ECPrivateKey"));

  std::array<unsigned char, 32> d{};
  // Aligns the scalar to the right, as it is big-endian: one of 31 bytes starts at d[1] and d[0]
  // stays zero. Copied to the front it would be a different number.
  std::copy(scalar->content.begin(), scalar->content.end(), d.begin() + (32 - scalar->content.size()));
  auto key = key_of_scalar(d);
  // Wiped before the result is looked at, so the error path leaves no copy in this array either.
  OPENSSL_cleanse(d.data(), d.size());
  if (!key) return unexpected(key.error());

  if (point) {
    const auto bits = point->content;
    // The first content byte of a BIT STRING counts the unused bits at its end; a point is whole
    // bytes, so it must be 0.
    if (bits.empty() || bits[0] != 0x00) return unexpected(std::string("the public key has spare bits"));
    const auto enc = bits.subspan(1);
    std::vector<unsigned char> want;
    if (!enc.empty() && (enc[0] == 0x02 || enc[0] == 0x03)) {
      // The compressed form is x with a prefix for the parity of y: 0x02 when y is even, 0x03 when
      // it is odd. Rebuilding the expected encoding from the computed point avoids having to
      // decompress the stored one.
      want.push_back(static_cast<unsigned char>(0x02 | (key->y[31] & 1)));
      want.insert(want.end(), key->x.begin(), key->x.end());
      if (enc.size() != 33) return unexpected(std::string("the public key is not a valid point encoding"));
    } else {
      if (enc.size() != 65 || enc[0] != 0x04) return unexpected(std::string("the public key is not a valid point encoding"));
      want.push_back(0x04);
      want.insert(want.end(), key->x.begin(), key->x.end());
      want.insert(want.end(), key->y.begin(), key->y.end());
    }
    if (!equals(enc, want)) return unexpected(std::string("the public key does not belong to the private key"));
  }
  return key;
}

std::expected<std::string, std::string> encode_public_key(const DeviceKey& key) {
  // The length 0x59 (89) covers the 21 algorithm bytes and the 68 of the BIT STRING. With the
  // 2-byte header that is 91, which the check below confirms before it becomes 124 Base64
  // characters.
  std::vector<unsigned char> spki = {0x30, 0x59};
  spki.insert(spki.end(), std::begin(kAlgorithm), std::end(kAlgorithm));
  const unsigned char head[] = {0x03, 0x42, 0x00, 0x04};
  spki.insert(spki.end(), std::begin(head), std::end(head));
  spki.insert(spki.end(), key.x.begin(), key.x.end());
  spki.insert(spki.end(), key.y.begin(), key.y.end());
  if (spki.size() != 91) return std::unexpected("导出设备公钥失败：unexpected length " + std::to_string(spki.size()));
  return base64_encode(spki);
}

std::expected<std::optional<DeviceKey>, std::string> load_device_key(const AuthState& state) {
  {
    std::lock_guard lock(state.key_mutex());
    // Returns a copy made under the lock, so the caller's key does not depend on the slot
    // afterwards.
    if (state.device_key_slot()) return std::optional<DeviceKey>(*state.device_key_slot());
  }
  auto bytes = read_device_key(state.key_store());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Nothing stored is a normal answer and stays distinct from an error: ensure_device_key()
  // creates a key only in this case.
  if (!*bytes) return std::optional<DeviceKey>{};
  auto key = decode_private_document((*bytes)->bytes());
  if (!key) return std::unexpected("设备私钥格式损坏：" + key.error());
  {
    std::lock_guard lock(state.key_mutex());
    state.device_key_slot() = *key;
  }
  return std::optional<DeviceKey>(std::move(*key));
}

std::expected<std::string, std::string> ensure_device_key(AuthState& state) {
  // A key that cannot be read or decoded ends the call here. It is not replaced by a new one,
  // which would silently change the device's identity.
  auto loaded = load_device_key(state);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (*loaded) return encode_public_key(**loaded);

  std::array<unsigned char, 32> d{};
  const auto& draw = state.scalar_draw();
  // Draws again instead of reducing modulo n, which keeps all valid scalars equally likely. About
  // one draw in 2^32 is out of range, so a second round is rare; a replaced draw must yield a
  // valid scalar at some point or this does not end.
  do {
    draw(std::span<unsigned char, 32>(d));
  } while (!in_range(d));
  auto key = key_of_scalar(d);
  OPENSSL_cleanse(d.data(), d.size());
  if (!key) return std::unexpected("导出设备私钥失败：" + key.error());
  KeyBytes doc = encode_private_document(*key);
  // Store first, slot later: if the write fails, the slot stays as it was and no caller gets the
  // public key of a pair that would be lost on exit.
  if (auto written = write_device_key(state.key_store(), doc.bytes()); !written)
    return std::unexpected(std::move(written.error()));
  auto text = encode_public_key(*key);
  if (!text) return text;
  {
    std::lock_guard lock(state.key_mutex());
    state.device_key_slot() = *key;
  }
  return text;
}

}  // namespace mirl::desktop::auth
