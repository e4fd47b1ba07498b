// goverify: an independent verifier of the log's texts, over Go's sumdb note and tlog
// packages, for the tests. Subcommands:
//
//	keygen NAME                 a signer key and its verifier key, one a line
//	sign SKEY_FILE TEXT_FILE    the text signed as a note
//	open VKEY NOTE_FILE         the text of a note the key signed
//	inclusion VKEY PROOF_FILE   a c2sp.org/tlog-proof@v1 file checked against its checkpoint
//	consistency VKEY OLD_NOTE BODY_FILE
//	                            a witness's body checked against the old checkpoint
//	check                       lines of standard input, each answered "ok" or "bad: WHY":
//	                            "i SIZE INDEX ROOT LEAF PATH..." (LEAF the leaf's data) or
//	                            "c OLD NEW OLDROOT NEWROOT PROOF...", all base64 but sizes
//
// Exit status 1 with the reason on stderr when a check fails.
package main

import (
	"bufio"
	"crypto/rand"
	"encoding/base64"
	"errors"
	"fmt"
	"os"
	"strconv"
	"strings"

	"golang.org/x/mod/sumdb/note"
	"golang.org/x/mod/sumdb/tlog"
)

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "goverify: "+format+"\n", args...)
	os.Exit(1)
}

func read(path string) string {
	data, err := os.ReadFile(path)
	if err != nil {
		fail("%v", err)
	}
	return string(data)
}

func hash(text string) (tlog.Hash, error) {
	var h tlog.Hash
	b, err := base64.StdEncoding.DecodeString(text)
	if err != nil || len(b) != len(h) {
		return h, errors.New("not a hash: " + text)
	}
	copy(h[:], b)
	return h, nil
}

func hashes(texts []string) ([]tlog.Hash, error) {
	var out []tlog.Hash
	for _, t := range texts {
		h, err := hash(t)
		if err != nil {
			return nil, err
		}
		out = append(out, h)
	}
	return out, nil
}

type checkpoint struct {
	origin string
	size   int64
	root   tlog.Hash
}

// openCheckpoint opens the note with the key and reads its first three lines.
func openCheckpoint(vkey, text string) checkpoint {
	v, err := note.NewVerifier(vkey)
	if err != nil {
		fail("verifier key: %v", err)
	}
	n, err := note.Open([]byte(text), note.VerifierList(v))
	if err != nil {
		fail("checkpoint: %v", err)
	}
	lines := strings.SplitN(n.Text, "\n", 4)
	if len(lines) < 4 {
		fail("checkpoint: fewer than three lines")
	}
	size, err := strconv.ParseInt(lines[1], 10, 64)
	if err != nil || size < 0 || strconv.FormatInt(size, 10) != lines[1] {
		fail("checkpoint: size %q", lines[1])
	}
	root, err := hash(lines[2])
	if err != nil {
		fail("checkpoint: %v", err)
	}
	if !strings.HasPrefix(lines[0], v.Name()) {
		fail("checkpoint: origin %q is not under the key's name %q", lines[0], v.Name())
	}
	return checkpoint{lines[0], size, root}
}

// proofAndNote splits "HASH\n...\n\nNOTE" at its empty line.
func proofAndNote(text string) ([]tlog.Hash, string) {
	if strings.HasPrefix(text, "\n") {
		return nil, text[1:]
	}
	i := strings.Index(text, "\n\n")
	if i < 0 {
		fail("no empty line before the checkpoint")
	}
	p, err := hashes(strings.Split(text[:i], "\n"))
	if err != nil {
		fail("%v", err)
	}
	return p, text[i+2:]
}

func inclusion(vkey, text string) {
	const header = "c2sp.org/tlog-proof@v1\n"
	if !strings.HasPrefix(text, header) {
		fail("not a tlog-proof file")
	}
	text = text[len(header):]
	var extra []byte
	if strings.HasPrefix(text, "extra ") {
		end := strings.IndexByte(text, '\n')
		var err error
		if extra, err = base64.StdEncoding.DecodeString(text[6:end]); err != nil {
			fail("extra: %v", err)
		}
		text = text[end+1:]
	}
	end := strings.IndexByte(text, '\n')
	if !strings.HasPrefix(text, "index ") || end < 0 {
		fail("no index line")
	}
	index, err := strconv.ParseInt(text[6:end], 10, 64)
	if err != nil {
		fail("index: %v", err)
	}
	path, signed := proofAndNote(text[end+1:])
	c := openCheckpoint(vkey, signed)
	if err := tlog.CheckRecord(path, c.size, c.root, index, tlog.RecordHash(extra)); err != nil {
		fail("inclusion: %v", err)
	}
	fmt.Printf("ok origin=%s size=%d index=%d\n", c.origin, c.size, index)
}

func consistency(vkey, oldNote, body string) {
	old := openCheckpoint(vkey, oldNote)
	end := strings.IndexByte(body, '\n')
	if !strings.HasPrefix(body, "old ") || end < 0 {
		fail("no old line")
	}
	m, err := strconv.ParseInt(body[4:end], 10, 64)
	if err != nil || m != old.size {
		fail("old %q is not the old checkpoint's size %d", body[4:end], old.size)
	}
	proof, signed := proofAndNote(body[end+1:])
	c := openCheckpoint(vkey, signed)
	if c.origin != old.origin {
		fail("origin %q, the old one %q", c.origin, old.origin)
	}
	if err := tlog.CheckTree(proof, c.size, c.root, old.size, old.root); err != nil {
		fail("consistency: %v", err)
	}
	fmt.Printf("ok origin=%s old=%d new=%d\n", c.origin, old.size, c.size)
}

func checkLine(f []string) error {
	if len(f) < 5 {
		return errors.New("short line")
	}
	a, err1 := strconv.ParseInt(f[1], 10, 64)
	b, err2 := strconv.ParseInt(f[2], 10, 64)
	if err1 != nil || err2 != nil {
		return errors.New("sizes")
	}
	switch f[0] {
	case "i":
		root, err := hash(f[3])
		if err != nil {
			return err
		}
		leaf, err := base64.StdEncoding.DecodeString(f[4])
		if err != nil {
			return err
		}
		path, err := hashes(f[5:])
		if err != nil {
			return err
		}
		return tlog.CheckRecord(path, a, root, b, tlog.RecordHash(leaf))
	case "c":
		if len(f) < 5 {
			return errors.New("short line")
		}
		oldRoot, err := hash(f[3])
		if err != nil {
			return err
		}
		newRoot, err := hash(f[4])
		if err != nil {
			return err
		}
		proof, err := hashes(f[5:])
		if err != nil {
			return err
		}
		return tlog.CheckTree(proof, b, newRoot, a, oldRoot)
	}
	return errors.New("unknown line")
}

func main() {
	args := os.Args[1:]
	if len(args) == 0 {
		fail("no command")
	}
	switch {
	case args[0] == "keygen" && len(args) == 2:
		skey, vkey, err := note.GenerateKey(rand.Reader, args[1])
		if err != nil {
			fail("%v", err)
		}
		fmt.Printf("%s\n%s\n", skey, vkey)
	case args[0] == "sign" && len(args) == 3:
		s, err := note.NewSigner(strings.TrimSpace(read(args[1])))
		if err != nil {
			fail("%v", err)
		}
		msg, err := note.Sign(&note.Note{Text: read(args[2])}, s)
		if err != nil {
			fail("%v", err)
		}
		os.Stdout.Write(msg)
	case args[0] == "open" && len(args) == 3:
		v, err := note.NewVerifier(args[1])
		if err != nil {
			fail("%v", err)
		}
		n, err := note.Open([]byte(read(args[2])), note.VerifierList(v))
		if err != nil {
			fail("%v", err)
		}
		fmt.Print(n.Text)
	case args[0] == "inclusion" && len(args) == 3:
		inclusion(args[1], read(args[2]))
	case args[0] == "consistency" && len(args) == 4:
		consistency(args[1], read(args[2]), read(args[3]))
	case args[0] == "check" && len(args) == 1:
		in := bufio.NewScanner(os.Stdin)
		in.Buffer(make([]byte, 1<<20), 1<<20)
		for in.Scan() {
			if err := checkLine(strings.Fields(in.Text())); err != nil {
				fmt.Printf("bad: %v\n", err)
			} else {
				fmt.Println("ok")
			}
		}
	default:
		fail("usage: keygen|sign|open|inclusion|consistency|check")
	}
}
