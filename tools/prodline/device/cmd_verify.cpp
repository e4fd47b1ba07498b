// prodline verify CMD PROOF_HEX DECODE_HEX: the device side of a factory command, one call of
// CheckRsaValidity.
#include <cstdio>
#include <vector>

#include "command.h"
#include "proof_profile.h"
#include "prodline.h"

namespace tool {
namespace {

int Verify(const std::string &cmdName, const std::string &proof, const std::string &decodeHex)
{
    std::vector<uint8_t> decode;
    if (!ParseHex("verify", "DECODE_HEX", decodeHex, &decode))
        return kUsage;
    int32_t result = CheckRsaValidity(cmdName.c_str(), proof.data(), uint32_t(proof.size()),
                                      decode.data(), uint32_t(decode.size()));
    std::printf("verify=%s\n", result == 0 ? "accepted" : "refused");
    if (result != 0)
        return Failure("verify", "CheckRsaValidity refused " + Excerpt(cmdName) +
                                     " with this proof and decode bytes (the library's log "
                                     "says why)");
    return kAccepted;
}

} // namespace

void AddVerify(CLI::App &app)
{
    auto *cmd = app.add_subcommand("verify", "Accept or refuse a factory command with its proof");
    static std::string cmdName, proof, decode;
    cmd->add_option("CMD", cmdName, "^MMIAUTOV1, ^MMIAUTORUN or ^UTAPKAUTORUN (any case)")
        ->required();
    cmd->add_option("PROOF_HEX", proof, "The proof as packed hex text, e.g. from 'prodline sign'")
        ->required();
    cmd->add_option("DECODE_HEX", decode, "The command's decode bytes (1 to 9) as hex")->required();
    cmd->footer(std::string("Prints verify=accepted (exit 0) or verify=refused (exit 1); the "
                            "library logs why.\n\n") +
                kProofProfile);
    cmd->callback([] { SetExit(Verify(cmdName, proof, decode)); });
}
} // namespace tool
