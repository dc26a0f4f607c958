| lines.s: the line table the video hardware reads while it draws a sprite (000-lo), generated
| by its documented rule, neocast's own. 256 tables of 256 bytes, one a vertical shrink value
| z: entry i is the line shown on line i of the sprite, as (tile << 4 | row) within its first 16
| tiles. At full size (z = 255) that is line i itself; shrunk, the z + 1 lines shown are spread
| evenly over the 256 and the lines after them show the last (0xFF). The viewer only draws
| sprites at full size. The 64 KiB repeat in the chip's upper half (its A16 is not used).

	.section .text
	.rept	2
	.set	z, 0
	.rept	256
	.set	i, 0
	.rept	256
	.if	i <= z
	.byte	(i * 256) / (z + 1)
	.else
	.byte	0xFF
	.endif
	.set	i, i + 1
	.endr
	.set	z, z + 1
	.endr
	.endr
