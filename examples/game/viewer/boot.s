| boot.s: neocast's own system ROM for the viewer, a minimal boot and nothing more. It is no
| dump of any system ROM: it sets up the machine the way a game expects to find it, then starts
| the cartridge at the address in its reset vector. The image is stored byte-swapped within each
| 16-bit word, as the emulator loads a system ROM.
|
| At reset the 68000 reads its vectors from the system ROM (mapped at 0 as well as 0xC00000):
| the stack, and the start below. Every other vector leads to `stopped`, which stops kicking the
| watchdog, so an unexpected exception resets the machine instead of running on.

	.include "neogeo.inc"

	.section .text
	.org	0
vectors:
	.long	STACK_TOP
	.long	start
	.rept	62
	.long	stopped
	.endr

	.org	0x400
start:
	move.w	#0x2700, %sr		| interrupts masked: nothing here uses them
	lea	STACK_TOP, %sp
	move.b	%d0, WATCHDOG
	move.b	%d0, REG_NOSHADOW
	move.b	%d0, REG_PALBANK0
	move.b	%d0, REG_CRTFIX		| the fix layer shows the cartridge's S ROM
	move.w	#7, REG_IRQACK

	| Palette RAM cleared: every colour word 0.
	lea	PALETTE_RAM, %a0
	move.w	#256 * 16 - 1, %d0
1:	clr.w	(%a0)+
	dbra	%d0, 1b

	| VRAM cleared, both parts: no sprite has a height, every fix cell is tile 0.
	move.w	#1, REG_VRAMMOD
	move.w	#VRAM_SCB1, REG_VRAMADDR
	move.w	#VRAM_END_LOW - VRAM_SCB1 - 1, %d0
	bsr	clear_vram
	move.w	#VRAM_SCB2, REG_VRAMADDR
	move.w	#VRAM_END_HIGH - VRAM_SCB2 - 1, %d0
	bsr	clear_vram

	| The cartridge's vectors at 0 from now on; start it where its reset vector points.
	move.b	%d0, REG_SWPROM
	movea.l	4.w, %a0
	jmp	(%a0)

| Writes d0 + 1 zero words from the current VRAM address on, kicking the watchdog as it goes.
clear_vram:
	clr.w	REG_VRAMRW
	move.b	%d0, WATCHDOG
	dbra	%d0, clear_vram
	rts

stopped:
	bra.s	stopped

	.org	0x20000 - 1		| the image is 128 KiB
	.byte	0
