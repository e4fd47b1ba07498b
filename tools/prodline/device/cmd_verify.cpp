// prodline verify CMD PROOF_HEX DECODE_HEX: the device side of a factory command, one call of
// CheckRsaValidity.
#include <CLI/CLI.hpp>

#include <strings.h>

#include <memory>
#include <vector>

#include "args.h"
#include "frame.h"
#include "help_format.h"
#include "messages.h"
#include "proof_profile.h"
#include "prodline.h"
#include "prodline_facts.h"
#include "text.h"
#include "values.h"

namespace tool {
namespace {

// The commands that take a proof, as the library matches them (ignoring case).
constexpr const char *kCommands[] = {PRODLINE_CMD_PSS, PRODLINE_CMD_PKCS_RUN,
                                     PRODLINE_CMD_PKCS_APK};

// The whole word must match, so a known command with extra characters is refused. Only the
// comparison ignores case: Verify passes the word on to the library as it was typed.
bool KnownCommand(const std::string &cmdName)
{
    for (const char *known : kCommands)
        if (strcasecmp(cmdName.c_str(), known) == 0)
            return true;
    return false;
}

struct VerifyOptions {
    std::string cmdName, proof, decodeHex;
    bool json = false;
    std::vector<uint8_t> decode; // the decode bytes, once read
};

int CheckVerify(VerifyOptions &options)
{
    const std::string &cmdName = options.cmdName;
    if (!KnownCommand(cmdName))
        return UsageError("verify", "no factory command " + text::Excerpt(cmdName) +
                                        " takes a proof; the commands are " PRODLINE_CMD_PSS
                                        ", " PRODLINE_CMD_PKCS_RUN " and " PRODLINE_CMD_PKCS_APK
                                        " (any case)");
    return ParseHex("verify", "DECODE_HEX", options.decodeHex, &options.decode) ? kAccepted
                                                                                : kUsage;
}

int Verify(const VerifyOptions &options)
{
    const std::string &cmdName = options.cmdName, &proof = options.proof;
    const std::vector<uint8_t> &decode = options.decode;
    int32_t result = CheckRsaValidity(cmdName.c_str(), proof.data(), uint32_t(proof.size()),
                                      decode.data(), uint32_t(decode.size()));
    text::Values().Text("verify", result == 0 ? "accepted" : "refused").Print(options.json);
    if (result != 0)
        return Failure("verify", "CheckRsaValidity refused " + text::Excerpt(cmdName) +
                                     " with this proof and decode bytes (the library's log "
                                     "says why)");
    return kAccepted;
}

} // namespace

void AddVerify(CLI::App &app, Commands &commands)
{
    auto *cmd = app.add_subcommand("verify", "Accept or refuse a factory command with its proof");
    auto options = std::make_shared<VerifyOptions>();
    cmd->add_option("CMD", options->cmdName,
                    PRODLINE_CMD_PSS ", " PRODLINE_CMD_PKCS_RUN " or " PRODLINE_CMD_PKCS_APK
                                     " (any case)")
        ->required();
    cmd->add_option("PROOF_HEX", options->proof,
                    "The proof as packed hex text, e.g. from 'prodline sign'")
        ->required();
    cmd->add_option("DECODE_HEX", options->decodeHex, "The command's decode bytes (1 to 9) as hex")
        ->required();
    AddJsonFlag(cmd, &options->json);
    cmd->footer(std::string("Prints verify=accepted (exit 0) or verify=refused (exit 1); the "
                            "library logs why.\n") +
                ValueList("CMD", {std::begin(kCommands), std::end(kCommands)}) + "\n\n" +
                kProofProfile);
    commands.Add(
        cmd, [options] { return Verify(*options); }, [options] { return CheckVerify(*options); });
}
} // namespace tool
