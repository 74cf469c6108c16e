#pragma once

namespace peers {

// How an offered update package is signed: with the service's key; with a key of a stranger; or with the
// service's key over bytes that were changed afterwards.
enum class UpdateSigning { Own, OtherKey, TamperedAfterSigning };

} // namespace peers
