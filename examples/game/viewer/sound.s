| sound.s: the cartridge's Z80 program (M1 ROM), neocast's own: the sound CPU only waits.
| The Z80 starts at 0 with interrupts disabled; these are its opcodes, given as bytes.

	.section .text
	.org	0
	.byte	0xF3			| di
	.byte	0x18, 0xFE		| jr $ (loop here for ever)

	.org	0x20000 - 1		| 128 KiB
	.byte	0
