# Turns the DER file named by MANIFEST_PUBLIC_KEY into a C++ source that defines
# ManifestPublicKey. Configuration stops unless the file holds an X.509 SubjectPublicKeyInfo
# for an RSA key (algorithm rsaEncryption with NULL parameters).

function(manifest_dump_embed_public_key key_file sample_key_file output)
  if(NOT EXISTS "${key_file}" OR IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "MANIFEST_PUBLIC_KEY: no key file at '${key_file}'. "
                        "Give the path of a DER X.509 SubjectPublicKeyInfo holding an RSA public key.")
  endif()
  file(READ "${key_file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")

  set(reason "")
  if(size LESS 20)
    set(reason "it is only ${size} bytes long")
  else()
    string(SUBSTRING "${hex}" 0 2 tag)
    string(SUBSTRING "${hex}" 2 2 first_length_byte)
    math(EXPR first_length_byte "0x${first_length_byte}")
    if(first_length_byte LESS 128)
      set(header 2)
      set(content_length ${first_length_byte})
    elseif(first_length_byte EQUAL 129)
      set(header 3)
      string(SUBSTRING "${hex}" 4 2 content_length)
      math(EXPR content_length "0x${content_length}")
    elseif(first_length_byte EQUAL 130)
      set(header 4)
      string(SUBSTRING "${hex}" 4 4 content_length)
      math(EXPR content_length "0x${content_length}")
    else()
      set(header 0)
    endif()
    set(rsa_algorithm "300d06092a864886f70d0101010500")
    if(NOT tag STREQUAL "30" OR header EQUAL 0)
      set(reason "it does not start with a DER SEQUENCE")
    else()
      math(EXPR total "${header} + ${content_length}")
      math(EXPR algorithm_at "${header} * 2")
      string(SUBSTRING "${hex}" ${algorithm_at} 30 algorithm)
      if(NOT total EQUAL size)
        set(reason "its DER length (${total} bytes) is not the file size (${size} bytes)")
      elseif(NOT algorithm STREQUAL rsa_algorithm)
        set(reason "its algorithm is not rsaEncryption with NULL parameters")
      endif()
    endif()
  endif()
  if(reason)
    message(FATAL_ERROR "MANIFEST_PUBLIC_KEY: '${key_file}' is not a DER X.509 "
                        "SubjectPublicKeyInfo for an RSA key: ${reason}.")
  endif()

  file(READ "${sample_key_file}" sample_hex HEX)
  if(hex STREQUAL sample_hex)
    message(NOTICE "manifest-dump: MANIFEST_PUBLIC_KEY is the repository's sample key. "
                   "Signed manifests verify only if they were signed with the sample private key, "
                   "which is test material. Configure with -DMANIFEST_PUBLIC_KEY=/path/to/key.der "
                   "to accept real manifests.")
  else()
    message(STATUS "manifest-dump: manifest signatures verify against ${key_file}")
  endif()

  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// Made at configure time from ${key_file}.
#include \"manifest/manifest_public_key.h\"

namespace {
constexpr uint8_t KeyBytes[] = {${bytes}};
}  // namespace

const std::span<const uint8_t> ManifestPublicKey(KeyBytes);
")
endfunction()
