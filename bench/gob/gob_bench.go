// The same work as gob_bench.cpp with encoding/gob: N DebugMessage values,
// each with a fresh encoder, then each decoded with a fresh decoder.
package main

import (
	"bytes"
	"encoding/gob"
	"fmt"
	"os"
	"strconv"
	"time"
)

type DebugMessage struct {
	Module  uint16
	Operate uint16
	Result  uint32
	Args    []byte
}

func main() {
	n := 1000000
	if len(os.Args) > 1 {
		n, _ = strconv.Atoi(os.Args[1])
	}
	m := DebugMessage{Module: 38, Operate: 2, Args: []byte("1-receive-to-decode-l7")}
	total := 0
	var first []byte
	t0 := time.Now()
	for i := 0; i < n; i++ {
		m.Operate = uint16(i & 7)
		var b bytes.Buffer
		if err := gob.NewEncoder(&b).Encode(&m); err != nil {
			panic(err)
		}
		total += b.Len()
		if i == 0 {
			first = b.Bytes()
		}
	}
	t1 := time.Now()
	sum := 0
	for i := 0; i < n; i++ {
		var d DebugMessage
		if err := gob.NewDecoder(bytes.NewReader(first)).Decode(&d); err != nil {
			panic(err)
		}
		sum += int(d.Module) + len(d.Args)
	}
	t2 := time.Now()
	per := func(d time.Duration) float64 { return float64(d.Nanoseconds()) / float64(n) }
	fmt.Printf("encode %.1f decode %.1f bytes %d check %d\n", per(t1.Sub(t0)), per(t2.Sub(t1)), total, sum)
}
