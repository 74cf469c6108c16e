// Packet buffers: reference-counted chains with header room reserved in front of the data.
#pragma once

#include "ipstack_defs.h"

// Each value is the number of bytes kept free ahead of the payload, so a layer's figure includes
// the room for the headers placed in front of it later; PBUF_RAW keeps none.
typedef enum {
  PBUF_TRANSPORT = PBUF_LINK_HLEN + PBUF_IP_HLEN + PBUF_TRANSPORT_HLEN,
  PBUF_IP = PBUF_LINK_HLEN + PBUF_IP_HLEN,
  PBUF_LINK = PBUF_LINK_HLEN,
  PBUF_RAW = 0
} pbuf_layer;

// Kind byte bits.
#define PBUF_TYPE_FLAG_STRUCT_DATA_CONTIGUOUS 0x80
#define PBUF_TYPE_FLAG_DATA_VOLATILE 0x40
#define PBUF_TYPE_ALLOC_SRC_MASK 0x0F
#define PBUF_TYPE_ALLOC_SRC_MASK_STD_HEAP 0x00
#define PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF 0x01
#define PBUF_TYPE_ALLOC_SRC_MASK_STD_MEMP_PBUF_POOL 0x02

// The low four bits select the allocator and the bits above are flags: PBUF_REF, 0x41, is volatile
// data (0x40) from source 0x01. Bits above 0xFF are lost in the 8-bit type_internal, so PBUF_RAM
// is held there as 0x80.
typedef enum {
  PBUF_RAM = 0x280,
  PBUF_ROM = 0x01,
  PBUF_REF = 0x41,
  PBUF_POOL = 0x182
} pbuf_type;

// Buffer flags.
#define PBUF_FLAG_PUSH 0x01U
#define PBUF_FLAG_IS_CUSTOM 0x02U
// Read by tcp_process_refused_data, which follows such data with a null delivery to report the end
// of the stream.
#define PBUF_FLAG_TCP_FIN 0x20U

struct pbuf {
  pbuf* next;
  void* payload;
  // Length of this buffer plus those after it in the chain, whereas len covers this buffer alone;
  // 16 bits limit a chain to 65535 bytes.
  uint16_t tot_len;
  uint16_t len;
  uint8_t type_internal;
  uint8_t flags;
  uint8_t ref;
  uint8_t if_idx;
};

typedef void (*pbuf_free_custom_fn)(pbuf* p);

struct pbuf_custom {
  pbuf p;  // must stay first: the record is freed through it
  // Receives the address of the embedded pbuf, which is also the address of the whole record.
  pbuf_free_custom_fn custom_free_function;
};

pbuf* pbuf_alloc(pbuf_layer layer, uint16_t length, pbuf_type type);
pbuf* pbuf_alloc_reference(void* payload, uint16_t length, pbuf_type type);
pbuf* pbuf_alloced_custom(pbuf_layer l, uint16_t length, pbuf_type type, pbuf_custom* p, void* payload_mem,
                          uint16_t payload_mem_len);
uint8_t pbuf_free(pbuf* p);
void pbuf_ref(pbuf* p);

uint8_t pbuf_add_header(pbuf* p, size_t header_size_increment);
uint8_t pbuf_add_header_force(pbuf* p, size_t header_size_increment);
uint8_t pbuf_remove_header(pbuf* p, size_t header_size);
uint8_t pbuf_header(pbuf* p, int16_t header_size_increment);
uint8_t pbuf_header_force(pbuf* p, int16_t header_size_increment);
pbuf* pbuf_free_header(pbuf* q, uint16_t size);

void pbuf_realloc(pbuf* p, uint16_t size);
void pbuf_cat(pbuf* head, pbuf* tail);
void pbuf_chain(pbuf* head, pbuf* tail);
pbuf* pbuf_dechain(pbuf* p);
uint16_t pbuf_clen(const pbuf* p);

err_t pbuf_copy(pbuf* p_to, const pbuf* p_from);
uint16_t pbuf_copy_partial(const pbuf* p, void* dataptr, uint16_t len, uint16_t offset);
err_t pbuf_take(pbuf* buf, const void* dataptr, uint16_t len);
err_t pbuf_take_at(pbuf* buf, const void* dataptr, uint16_t len, uint16_t offset);
pbuf* pbuf_clone(pbuf_layer l, pbuf_type type, pbuf* p);
uint8_t pbuf_get_at(const pbuf* p, uint16_t offset);
// The int result has room for a value outside 0..255, which the uint8_t of pbuf_get_at cannot
// express.
int pbuf_try_get_at(const pbuf* p, uint16_t offset);
void pbuf_put_at(pbuf* p, uint16_t offset, uint8_t data);
pbuf* pbuf_skip(pbuf* in, uint16_t in_offset, uint16_t* out_offset);
void* pbuf_get_contiguous(const pbuf* p, void* buffer, size_t bufsize, uint16_t len, uint16_t offset);
pbuf* pbuf_coalesce(pbuf* p, pbuf_layer layer);
uint16_t pbuf_memcmp(const pbuf* p, uint16_t offset, const void* s2, uint16_t n);
uint16_t pbuf_memfind(const pbuf* p, const void* mem, uint16_t mem_len, uint16_t start_offset);
uint16_t pbuf_strstr(const pbuf* p, const char* substr);
