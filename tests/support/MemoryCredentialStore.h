#pragma once

#include <QString>

#include <optional>

#include "Platform/CredentialStore.h"

// A credential store in memory that counts its lookups (tests).
class MemoryCredentialStore : public ProcessMemoryCredentialStore
{
public:
    std::optional<QString> password(const QString &account) override
    {
        ++lookups;
        return ProcessMemoryCredentialStore::password(account);
    }

    int lookups = 0;
};
