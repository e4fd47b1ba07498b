/* Names the start of the GNU build-id note so that the library can read its own build id
 * (the log dictionary id) with plain loads. Added to the default script, not replacing it. */
SECTIONS
{
  .note.gnu.build-id : { PROVIDE_HIDDEN(prodline_build_id_note = .); KEEP(*(.note.gnu.build-id)) }
}
INSERT BEFORE .hash;
